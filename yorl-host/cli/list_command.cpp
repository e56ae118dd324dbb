// yorl-host list: the machines found on the search path, by the ids that every command takes.
#include <algorithm>
#include <cstdio>

#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/machine_search.h"

namespace yorl::cli {
namespace {

// Refuses operands before any folder is read. Rows keep the order FindInstalledMachines gives
// them: folder by folder, then by id, a native plug-in ahead of a DLL with the same id.
int RunList(const ParsedArguments& parsed) {
  if (!parsed.positionals.empty()) UsageFail("list takes no operands");
  const std::vector<FoundMachine> machines = FindInstalledMachines();
  const std::vector<std::string> folders = MachineSearchPath();
  if (machines.empty()) {
    // MachineSearchPath returns only folders that exist, so if this text stays empty none of them
    // does, and the message says that instead of ending in a blank list.
    std::string looked;
    for (const std::string& f : folders) looked += "\n  " + f;
    std::printf("no machines found; looked in%s\n", looked.empty() ? " no folder that exists" : looked.c_str());
    // Finding nothing is an answer, not a failure, so the status stays 0.
    return 0;
  }
  // The widths start at the lengths of the headings "id" and "name", so a column never gets
  // narrower than its heading. Ids of 5 and 7 bytes make the first column 7 wide.
  std::size_t idWidth = 2, nameWidth = 4;
  for (const FoundMachine& m : machines) {
    idWidth = std::max(idWidth, m.id.size());
    nameWidth = std::max(nameWidth, m.name.size());
  }
  // Each * takes its width as an int, hence the casts from size_t. The fixed 11 is the length of
  // "Windows DLL", the longer of the two kinds.
  std::printf("%-*s  %-*s  %-11s  %s\n", static_cast<int>(idWidth), "id", static_cast<int>(nameWidth), "name", "kind",
              "file");
  for (const FoundMachine& m : machines) {
    std::printf("%-*s  %-*s  %-11s  %s\n", static_cast<int>(idWidth), m.id.c_str(), static_cast<int>(nameWidth),
                m.name.c_str(), m.windows ? "Windows DLL" : "native", m.path.c_str());
  }
  return 0;
}

}  // namespace

constexpr Command listCommand = {
    .name = "list",
    .summary = "the installed machines, by the ids and names that every command takes",
    .operands = "",
    .description = "Lists the machine plug-ins found in the folders of YORL_MACHINES_PATH (separated by\n"
#if defined(_WIN32)
                   "semicolons), then beside yorl-host.exe, then in ../lib/yorl-machines beside it: each one's id,\n"
#else
                   "colons), then beside yorl-host, then in ../lib/yorl-machines beside it: each one's id,\n"
#endif
                   "name, kind and file. Where a command takes PLUGIN, the id (\"sprunde\") or the name (\"Yorl\n"
                   "Sprunde\") will do, in any case; a native plug-in is taken before a DLL of the same name\n"
                   "unless the name ends in .so or .dll.",
    .described = {},
    .options = {},
    .run = &RunList,
};

}  // namespace yorl::cli

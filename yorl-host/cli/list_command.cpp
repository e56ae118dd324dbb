// yorl-host list: the machines found on the search path, by the ids that every command takes.
#include <algorithm>
#include <array>
#include <cstdio>

#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/machine_search.h"

namespace yorl::cli {
namespace {

// Prints up to three parts from one search: the table, the shadowed files and the skipped ones.
// The last two are printed even when the table is empty, since a skipped file may be why nothing
// was found.
int RunList(const ParsedArguments& parsed) {
  if (!parsed.positionals.empty()) UsageFail("list takes no operands");
  const bool all = parsed.Has("--all");
  const InstalledMachines installed = FindInstalledMachines();
  const std::vector<FoundMachine>& machines = installed.machines;
  const std::vector<std::string> folders = MachineSearchPath();
  if (machines.empty()) {
    // Each folder brings its own line break and indent, so the message reads on into a list. With
    // no folders it ends in "no folder that exists" on the same line.
    std::string looked;
    for (const std::string& f : folders) looked += "\n  " + f;
    std::printf("no machines found; looked in%s\n", looked.empty() ? " no folder that exists" : looked.c_str());
  } else {
    // The widths start at the lengths of the headings "id" and "name", so short entries do not
    // push the headings out of line. The kind column is fixed at 11, the length of "Windows DLL",
    // its longest entry.
    std::size_t idWidth = 2, nameWidth = 4;
    for (const FoundMachine& m : machines) {
      idWidth = std::max(idWidth, m.id.size());
      nameWidth = std::max(nameWidth, m.name.size());
    }
    std::printf("%-*s  %-*s  %-11s  %s\n", static_cast<int>(idWidth), "id", static_cast<int>(nameWidth), "name", "kind",
                "file");
    for (const FoundMachine& m : machines) {
      std::printf("%-*s  %-*s  %-11s  %s\n", static_cast<int>(idWidth), m.id.c_str(), static_cast<int>(nameWidth),
                  m.name.c_str(), m.windows ? "Windows DLL" : "native", m.path.c_str());
    }
  }
  // The files that the ids do not name are said, not dropped.
  if (!installed.shadowed.empty()) {
    std::printf("\nshadowed by a file above of the same id and kind (reached by their own names):\n");
    for (const ShadowedMachine& s : installed.shadowed) {
      std::printf("  %s  (by %s)\n", s.file.path.c_str(), s.by.c_str());
    }
  }
  if (!installed.skipped.empty()) {
    // Without --all the skipped files are just counted, with the plural fitted to the number: "1
    // file named", "2 files named".
    if (all) {
      std::printf("\nskipped, not a plug-in that yorl-host loads:\n");
      for (const SkippedFile& s : installed.skipped) std::printf("  %s\n", s.why.c_str());
    } else {
      std::printf("\n%zu file%s named like a plug-in skipped (--all shows why)\n", installed.skipped.size(),
                  installed.skipped.size() == 1 ? "" : "s");
    }
  }
  // Finding no machines is an answer and not a failure, so the status is 0 then too.
  return 0;
}

constexpr std::array<Option, 1> listOptions = {{
    {.name = "--all", .help = "also the files named like a plug-in that were skipped, and why"},
}};

}  // namespace

// The description is one string joined from adjacent literals, which lets the #if inside it swap a
// single line: the separator and the program's name differ on Windows, and the rest is shared. An
// edit to that line has to be made in both branches.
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
                   "unless the name ends in .so or .dll. Of several files with one id and kind, the first\n"
                   "folder's is listed, and in one folder the file named exactly the id, else the first by\n"
                   "name; the others are said below the list. A file named like a plug-in whose header is\n"
                   "not one that yorl-host loads is skipped (--all says why).",
    .described = {},
    .options = listOptions,
    .run = &RunList,
};

}  // namespace yorl::cli

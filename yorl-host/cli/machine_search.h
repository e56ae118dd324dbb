// Machines by name: the plug-ins found on the search path (YORL_MACHINES_PATH, then the folder
// beside the executable, then the package's folder ../lib/yorl-machines), each with a short id
// ("sprunde") and its name ("Yorl Sprunde"), and the plug-in that a command's PLUGIN names.
#pragma once

#include <string>
#include <vector>

namespace yorl::cli {

struct FoundMachine {
  std::string id;    // the file's name without "Yorl " and the suffix, lowercased: "sprunde"
  std::string name;  // the file's name without the suffix: "Yorl Sprunde"
  bool windows;      // a .dll, else a native .so
  std::string path;
};

// The folders searched, in order, that exist.
std::vector<std::string> MachineSearchPath();

// Every plug-in on the search path; of those with one name and kind, the first.
std::vector<FoundMachine> FindInstalledMachines();

// The file that PLUGIN names: itself when it is a file or a path; else the installed machine whose
// id or name it is (regardless of case, spaces, dashes and underscores), a native one before a DLL
// (a DLL first in yorl-host.exe) unless it ends in .so or .dll; fails with the machines there are.
std::string ResolvePluginArgument(const std::string& argument);

}  // namespace yorl::cli

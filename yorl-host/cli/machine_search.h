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

// A file of the search path that another of the same id and kind shadows: the same machine by
// its id, reached only by its own name.
struct ShadowedMachine {
  FoundMachine file;
  std::string by;  // the path of the one that the id names
};

// A file named like a plug-in whose header says it is none that this program loads.
struct SkippedFile {
  std::string path;
  std::string why;
};

struct InstalledMachines {
  // One per id and kind, in the folders' order: of several files with one id and kind, the
  // first folder's, and in one folder the file named exactly the id (in any case), else the first
  // by name.
  std::vector<FoundMachine> machines;
  std::vector<ShadowedMachine> shadowed;
  std::vector<SkippedFile> skipped;
};

// The id of a plug-in named `name` (its file's name without the suffix): loosely, without a
// leading "yorl": "Yorl Sprunde" is "sprunde".
std::string IdOf(const std::string& name);

// The folders searched, in order, that exist.
std::vector<std::string> MachineSearchPath();

// Every plug-in on the search path whose ELF or PE header is one that this program loads.
InstalledMachines FindInstalledMachines();

// The file that PLUGIN names. A path (with a "/", or on Windows a backslash or ":" too) is that file.
// A bare word is first an installed machine's id or name (regardless of case, spaces, dashes and
// underscores): the first folder's that has it, a native one before a DLL (a DLL first in
// yorl-host.exe) unless the word ends in .so or .dll, and of those the file named exactly the word,
// else the one named exactly the id, else the first by name. Only a bare word that names no machine
// is a file in the current folder (said when a machine passes over one); else fails with the
// machines there are.
std::string ResolvePluginArgument(const std::string& argument);

}  // namespace yorl::cli

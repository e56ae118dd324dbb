/*
 * Turns a list of folders into a list of machines, and a name typed by the user into the path of
 * one plug-in file. MachineSearchPath collects the folders and, as a side effect, stores in
 * givenFolders how many came from the environment. FindInstalledMachines needs that count to
 * decide which file names to accept in each folder. ResolvePluginArgument searches its result only
 * when the argument is neither a path nor something that exists. Nothing is cached, so each call
 * reads the environment and the disk again.
 */
#include "yorl-host/cli/machine_search.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/cli/near_names.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/windows_text/win32_text.h"
#else
#include <climits>
#include <unistd.h>
#endif

namespace yorl::cli {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr char listSeparator = ';';
constexpr bool dllFirst = true;
std::string Utf8(const fs::path& path) { return windows_text::Narrowed(path.wstring().c_str()); }
fs::path PathOf(const std::string& text) { return fs::path(windows_text::Widened(text)); }
std::string ExecutableFolder() {
  wchar_t self[32768];
  DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  // A length equal to the buffer size means the path was cut off, so it counts as unknown just
  // like 0. The empty result makes MachineSearchPath leave out both folders that depend on the
  // program's place.
  if (length == 0 || length >= 32768) return {};
  return Utf8(fs::path(std::wstring(self, length)).parent_path());
}
#else
constexpr char listSeparator = ':';
constexpr bool dllFirst = false;
std::string Utf8(const fs::path& path) { return path.string(); }
fs::path PathOf(const std::string& text) { return fs::path(text); }
std::string ExecutableFolder() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  return fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path().string();
}
#endif

// Changes only A to Z, whatever the locale, so the bytes of other UTF-8 letters pass through
// untouched.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // Only the text is lowercased, so `end` must be given in lowercase. The size test comes first
  // because the subtraction would wrap for a text shorter than the suffix.
  return text.size() >= end.size() && Lower(text.substr(text.size() - end.size())) == end;
}

std::string IdOf(const std::string& name) {
  std::string id = LooseName(name);
  // "Yorl Sprunde" becomes "yorlsprunde" and then "sprunde". A name that is just "yorl" keeps its
  // four letters, as the id would otherwise be empty.
  if (id.rfind("yorl", 0) == 0 && id.size() > 4) id.erase(0, 4);
  return id;
}

}  // namespace

// How many of MachineSearchPath's folders, its first, come from YORL_MACHINES_PATH.
static std::size_t givenFolders = 0;
// Runs the whole search for its side effect, since givenFolders is 0 until MachineSearchPath has
// been called.
static std::size_t GivenFolderCount() {
  MachineSearchPath();
  return givenFolders;
}

std::vector<std::string> MachineSearchPath() {
  std::vector<std::string> folders;
  auto add = [&](const std::string& folder) {
    std::error_code error;
    if (folder.empty() || !fs::is_directory(PathOf(folder), error)) return;
    for (const std::string& known : folders) {
      // Compares the folders themselves and not their spelling, so a second route to one folder,
      // such as a symbolic link, is dropped and the first spelling stays.
      if (fs::equivalent(PathOf(known), PathOf(folder), error)) return;
    }
    folders.push_back(folder);
  };
  if (const char* list = std::getenv("YORL_MACHINES_PATH"); list != nullptr) {
    std::string rest = list;
    // An empty piece, as in "a::b" or after a trailing separator, reaches add and is ignored
    // there. The last piece sets `at` to size + 1, which ends the loop.
    for (std::size_t at = 0; at <= rest.size();) {
      std::size_t end = rest.find(listSeparator, at);
      if (end == std::string::npos) end = rest.size();
      add(rest.substr(at, end - at));
      at = end + 1;
    }
  }
  // Must be taken after the list is read and before the program's own folders are added. Missing
  // and repeated folders are already gone: "a:b:a" with both present gives 2.
  givenFolders = folders.size();
  const std::string beside = ExecutableFolder();
  if (!beside.empty()) {
    add(beside);
    add(Utf8(PathOf(beside).parent_path() / "lib" / "yorl-machines"));
  }
  return folders;
}

std::vector<FoundMachine> FindInstalledMachines() {
  std::vector<FoundMachine> found;
  const std::size_t given = GivenFolderCount();
  const std::vector<std::string> folders = MachineSearchPath();
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const std::string& folder = folders[f];
    std::error_code error;
    std::vector<FoundMachine> here;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathOf(folder), error)) {
      if (!entry.is_regular_file(error)) continue;
      const std::string file = Utf8(entry.path().filename());
      const bool so = EndsWith(file, ".so"), dll = EndsWith(file, ".dll");
      // Every plug-in in the folders of YORL_MACHINES_PATH; beside the program and in the
      // package's folder, our machines, named after them. yorl-host.exe loads DLLs only.
      if ((!so && !dll) || (f >= given && Lower(file).rfind("yorl", 0) != 0)) continue;
#if defined(_WIN32)
      if (so) continue;
#endif
      // Cuts off the suffix, 3 characters for ".so" or 4 for ".dll", so "Yorl Sprunde.so" is named
      // "Yorl Sprunde".
      FoundMachine machine{"", file.substr(0, file.size() - (so ? 3 : 4)), dll, Utf8(entry.path())};
      machine.id = IdOf(machine.name);
      bool known = false;
      // `found` holds the machines of earlier folders only, so an earlier folder hides a later
      // file with the same id and kind. The native plug-in and the DLL of one machine differ in
      // kind, so both stay.
      for (const FoundMachine& f : found) known = known || (f.id == machine.id && f.windows == machine.windows);
      if (!known) here.push_back(machine);
    }
    // A directory is read in no particular order, so each folder's machines are sorted before they
    // are appended. false sorts before true, which puts native ahead of DLL.
    std::sort(here.begin(), here.end(), [](const FoundMachine& a, const FoundMachine& b) {
      return a.id != b.id ? a.id < b.id : a.windows < b.windows;
    });
    found.insert(found.end(), here.begin(), here.end());
  }
  return found;
}

std::string ResolvePluginArgument(const std::string& argument) {
  std::error_code error;
  const bool isPath = argument.find('/') != std::string::npos
#if defined(_WIN32)
                      || argument.find('\\') != std::string::npos || argument.find(':') != std::string::npos
#endif
      ;
  // Anything that exists under the typed name wins over an installed machine. A path is returned
  // even if nothing is there, so it is never taken for a machine's name.
  if (isPath || fs::exists(PathOf(argument), error)) return argument;
  std::string wanted = argument;
  int onlyKind = -1;  // 0 native, 1 DLL
  if (EndsWith(wanted, ".so")) {
    onlyKind = 0;
    wanted.erase(wanted.size() - 3);
  } else if (EndsWith(wanted, ".dll")) {
    onlyKind = 1;
    wanted.erase(wanted.size() - 4);
  }
  const std::vector<FoundMachine> machines = FindInstalledMachines();
  const FoundMachine* best = nullptr;
  for (const FoundMachine& m : machines) {
    if (onlyKind >= 0 && m.windows != (onlyKind == 1)) continue;
    // Accepts the id or the full name, both loosely: "sprunde", "yorl-sprunde" and "Yorl Sprunde"
    // all reach the same machine.
    if (m.id != IdOf(wanted) && !SameLooseName(m.name, wanted)) continue;
#if !defined(_WIN32)
#else
    if (!m.windows) continue;  // yorl-host.exe loads DLLs only
#endif
    // The first match in search order stands. A later one replaces it only if it has the preferred
    // kind, the same id and the same folder, so the order of the folders counts for more than the
    // kind.
    if (best == nullptr || (best->windows != dllFirst && m.windows == dllFirst && best->id == m.id &&
                            PathOf(best->path).parent_path() == PathOf(m.path).parent_path())) {
      best = &m;
    }
  }
  if (best != nullptr) return best->path;
  if (onlyKind >= 0) return argument;  // a file name: the usual message that it is missing
  std::vector<std::string> ids;
  // The native plug-in and the DLL of a machine share an id, which the message should name once.
  for (const FoundMachine& m : machines) {
    bool listed = false;
    for (const std::string& id : ids) listed = listed || id == m.id;
    if (!listed) ids.push_back(m.id);
  }
  std::string list;
  for (std::size_t i = 0; i < ids.size(); ++i) list += (i == 0 ? "" : ", ") + ids[i];
  Fail("no plug-in file and no installed machine is called " + Quoted(argument) + "; " +
       (ids.empty() ? "no machines were found (yorl-host list shows where it looks)" : "installed are " + list) +
       DidYouMean(argument, ids));
}

}  // namespace yorl::cli

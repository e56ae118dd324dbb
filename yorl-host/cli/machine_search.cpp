#include "yorl-host/cli/machine_search.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/cli/near_names.h"
#include "yorl-host/cli/plugin_loading.h"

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

}  // namespace

std::string IdOf(const std::string& name) {
  std::string id = LooseName(name);
  // "Yorl Sprunde" becomes "yorlsprunde" and then "sprunde". A name that is just "yorl" keeps its
  // four letters, as the id would otherwise be empty.
  if (id.rfind("yorl", 0) == 0 && id.size() > 4) id.erase(0, 4);
  return id;
}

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

namespace {

// A plug-in file of the search path, with the place of its folder in it.
struct MachineFile {
  FoundMachine machine;
  std::size_t folder;
};

// Every plug-in file of the search path, in the folders' order and by name within each, and the
// files named like one whose header says they are not.
std::vector<MachineFile> MachineFiles(std::vector<SkippedFile>* skipped) {
  std::vector<MachineFile> files;
  const std::size_t given = GivenFolderCount();
  const std::vector<std::string> folders = MachineSearchPath();
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::error_code error;
    std::vector<MachineFile> here;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathOf(folders[f]), error)) {
      if (!entry.is_regular_file(error)) continue;
      const std::string file = Utf8(entry.path().filename());
      const bool so = EndsWith(file, ".so"), dll = EndsWith(file, ".dll");
      // Every plug-in in the folders of YORL_MACHINES_PATH; beside the program and in the
      // package's folder, our machines, named after them. yorl-host.exe loads DLLs only.
      if ((!so && !dll) || (f >= given && Lower(file).rfind("yorl", 0) != 0)) continue;
#if defined(_WIN32)
      if (so) continue;
#endif
      FoundMachine machine{"", file.substr(0, file.size() - (so ? 3 : 4)), dll, Utf8(entry.path())};
      machine.id = IdOf(machine.name);
      PluginKind kind = PluginKind::Native;
      std::string why = WhyNotPlugin(machine.path, &kind);
      // The suffix says the kind it is listed as; a file of the other kind is skipped.
      if (dll && kind != PluginKind::Windows) why = Quoted(machine.path) + " is not a Windows DLL";
      if (so && kind == PluginKind::Windows) why = Quoted(machine.path) + " is a Windows DLL, not a shared library";
      if (!why.empty()) {
        skipped->push_back({machine.path, why});
        continue;
      }
      here.push_back({machine, f});
    }
    std::sort(here.begin(), here.end(),
              [](const MachineFile& a, const MachineFile& b) { return a.machine.path < b.machine.path; });
    files.insert(files.end(), here.begin(), here.end());
  }
  std::sort(skipped->begin(), skipped->end(), [](const SkippedFile& a, const SkippedFile& b) { return a.path < b.path; });
  return files;
}

// Whether `a` goes before `b` for the word `wanted` (without its suffix): the earlier folder, then
// in one folder the kind this program takes first (unless only one kind was asked for), then the
// file named exactly the word, then the one named exactly its id, in any case; else the first by
// name, as MachineFiles orders them.
bool Before(const MachineFile& a, const MachineFile& b, const std::string& wanted) {
  if (a.folder != b.folder) return a.folder < b.folder;
  if (a.machine.windows != b.machine.windows) return a.machine.windows == dllFirst;
  auto rank = [&](const FoundMachine& m) { return Lower(m.name) == Lower(wanted) ? 0 : Lower(m.name) == m.id ? 1 : 2; };
  return rank(a.machine) < rank(b.machine);
}

// A path is written as one; any other word is a name.
bool IsPathArgument(const std::string& argument) {
  return argument.find('/') != std::string::npos
#if defined(_WIN32)
         || argument.find('\\') != std::string::npos || argument.find(':') != std::string::npos
#endif
      ;
}

}  // namespace

InstalledMachines FindInstalledMachines() {
  InstalledMachines installed;
  std::vector<MachineFile> files = MachineFiles(&installed.skipped);
  // The file that each id and kind names, then the others of that id and kind.
  std::vector<const MachineFile*> chosen;
  for (const MachineFile& file : files) {
    auto same = std::find_if(chosen.begin(), chosen.end(), [&](const MachineFile* c) {
      return c->machine.id == file.machine.id && c->machine.windows == file.machine.windows;
    });
    if (same == chosen.end()) {
      chosen.push_back(&file);
    } else if (Before(file, **same, file.machine.id)) {
      *same = &file;
    }
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const MachineFile* a, const MachineFile* b) {
    if (a->folder != b->folder) return a->folder < b->folder;
    return a->machine.id != b->machine.id ? a->machine.id < b->machine.id : a->machine.windows < b->machine.windows;
  });
  for (const MachineFile* c : chosen) installed.machines.push_back(c->machine);
  for (const MachineFile& file : files) {
    for (const MachineFile* c : chosen) {
      if (c != &file && c->machine.id == file.machine.id && c->machine.windows == file.machine.windows) {
        installed.shadowed.push_back({file.machine, c->machine.path});
      }
    }
  }
  return installed;
}

std::string ResolvePluginArgument(const std::string& argument) {
  if (IsPathArgument(argument)) return argument;
  std::string wanted = argument;
  int onlyKind = -1;  // 0 native, 1 DLL
  if (EndsWith(wanted, ".so")) {
    onlyKind = 0;
    wanted.erase(wanted.size() - 3);
  } else if (EndsWith(wanted, ".dll")) {
    onlyKind = 1;
    wanted.erase(wanted.size() - 4);
  }
  std::vector<SkippedFile> skipped;
  const std::vector<MachineFile> files = MachineFiles(&skipped);
  const MachineFile* best = nullptr;
  for (const MachineFile& file : files) {
    const FoundMachine& m = file.machine;
    if (onlyKind >= 0 && m.windows != (onlyKind == 1)) continue;
    if (m.id != IdOf(wanted) && !SameLooseName(m.name, wanted)) continue;
    if (best == nullptr || Before(file, *best, wanted)) best = &file;
  }
  std::error_code error;
  const bool fileHere = fs::exists(PathOf(argument), error);
  if (best != nullptr) {
    if (fileHere && !fs::equivalent(PathOf(argument), PathOf(best->machine.path), error)) {
      Say("yorl-host: note: " + Quoted(argument) + " is the installed machine " + Quoted(best->machine.path) + "; ./" +
          argument + " names the file here\n");
    }
    return best->machine.path;
  }
  // A file name: the file here, or the usual message that it is missing.
  if (fileHere || onlyKind >= 0) return argument;
  std::vector<std::string> ids;
  for (const MachineFile& file : files) {
    if (std::find(ids.begin(), ids.end(), file.machine.id) == ids.end()) ids.push_back(file.machine.id);
  }
  std::sort(ids.begin(), ids.end());
  std::string list;
  for (std::size_t i = 0; i < ids.size(); ++i) list += (i == 0 ? "" : ", ") + ids[i];
  Fail("no plug-in file and no installed machine is called " + Quoted(argument) + "; " +
       (ids.empty() ? "no machines were found (yorl-host list shows where it looks)" : "installed are " + list) +
       DidYouMean(argument, ids));
}

}  // namespace yorl::cli

/*
 * Decides from a file's contents whether this program can load it as a plug-in, then opens it with
 * the loader that fits. OpenPluginOrFail resolves the argument, checks that the file is readable
 * and asks WhyNotPlugin for its kind. On Windows the DLL is loaded into the process; elsewhere a
 * DLL goes through the bridge under wine, and a native library is loaded in the process after any
 * supervision and probe. The checks answer with a reason, an empty string meaning that nothing is
 * wrong. LayoutProblem is a separate check, for callers that go on to write values to an opened
 * library.
 */
#include "yorl-host/cli/plugin_loading.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/cli/machine_search.h"
#include "host/core/in_process.h"

#if defined(_WIN32)
#include <io.h>

#include "host/core/dll_in_process.h"
#include "host/windows_text/win32_text.h"
#else
#include <elf.h>
#include <unistd.h>

#include "host/core/bridged_plugin.h"
#include "yorl-host/cli/supervised_run.h"
#endif

namespace yorl::cli {
namespace {

#if defined(_WIN32)
#elif defined(__x86_64__)
// The class and machine that an ELF header must carry to be loadable here, chosen by the processor
// this program is built for.
constexpr int nativeClass = ELFCLASS64;
constexpr int nativeMachine = EM_X86_64;
constexpr const char* nativeName = "64-bit x86";
#elif defined(__i386__)
constexpr int nativeClass = ELFCLASS32;
constexpr int nativeMachine = EM_386;
constexpr const char* nativeName = "32-bit x86";
#elif defined(__aarch64__)
constexpr int nativeClass = ELFCLASS64;
constexpr int nativeMachine = EM_AARCH64;
constexpr const char* nativeName = "64-bit ARM";
#else
// No ELF file has class 0, so it serves as the mark that switches off the processor check in
// WhyNotPlugin.
constexpr int nativeClass = 0;
constexpr int nativeMachine = 0;
constexpr const char* nativeName = "this processor";
#endif

// The file's bytes, by path as the system names files (UTF-8 on Linux, UTF-16 on Windows).
#if defined(_WIN32)
int OpenForReading(const std::string& path) { return _wopen(windows_text::Widened(path).c_str(), _O_RDONLY | _O_BINARY); }
// Seeks and then reads, which moves the file's position, unlike the pread version. Callers give an
// offset each time, so they do not depend on the position.
long ReadAt(int fd, void* buffer, unsigned count, long long offset) {
  if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  return _read(fd, buffer, count);
}
void CloseFile(int fd) { _close(fd); }
// The status holds zeros when found is false; errno then tells why.
struct FileStatus {
  struct _stat64 status;
  bool found;
};
FileStatus StatusOf(const std::string& path) {
  FileStatus s{};
  s.found = _wstat64(windows_text::Widened(path).c_str(), &s.status) == 0;
  return s;
}
#else
// O_CLOEXEC keeps the descriptor from passing to a program started by exec.
int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
// May return fewer bytes than asked for, or -1, so callers compare the result with the size they
// need.
long ReadAt(int fd, void* buffer, unsigned count, long long offset) { return pread(fd, buffer, count, offset); }
void CloseFile(int fd) { close(fd); }
struct FileStatus {
  struct stat status;
  bool found;
};
FileStatus StatusOf(const std::string& path) {
  FileStatus s{};
  s.found = stat(path.c_str(), &s.status) == 0;
  return s;
}
#endif

// Goes from the last byte to the first, so the result does not depend on the processor's byte
// order: 4c 01 gives 0x01, then 0x014c. The width may be at most 4, the bytes that fit the result.
uint32_t Little(const unsigned char* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Tells a Windows DLL from its headers: the DOS stub's reference to the PE header, the PE
// signature and the machine (i386 only). Empty when it is a 32-bit x86 PE file, or the reason.
std::string WhyNotWin32(const std::string& path, int fd) {
  // The offset of the PE header is in the last four of these 64 bytes, so a shorter file cannot
  // have one.
  unsigned char dos[64] = {};
  if (ReadAt(fd, dos, sizeof dos, 0) != static_cast<long>(sizeof dos)) return Quoted(path) + " is not a PE file (its DOS header is cut short)";
  uint32_t peOffset = Little(dos + 0x3c, 4);
  unsigned char pe[24] = {};
  // The offset comes from the file, so it is limited to 16 MiB and the read must be complete; an
  // offset past the file's end gives a short read. The 24 bytes are the signature and the 20-byte
  // file header after it.
  if (peOffset > (1u << 24) || ReadAt(fd, pe, sizeof pe, peOffset) != static_cast<long>(sizeof pe) ||
      std::memcmp(pe, "PE\0\0", 4) != 0) {
    return Quoted(path) + " is not a PE file (an MZ file without a PE header)";
  }
  uint32_t machine = Little(pe + 4, 2);
  uint32_t characteristics = Little(pe + 22, 2);
  if (machine != 0x14c) {
    // Machines without a name here are shown by number, as in "machine type 0x0200".
    const char* built = machine == 0x8664 ? "64-bit x86" : machine == 0xaa64 ? "64-bit ARM" : machine == 0x1c4 ? "32-bit ARM" : nullptr;
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", machine);
    return Quoted(path) + " is a Windows DLL for " + (built != nullptr ? std::string(built) : "machine type " + std::string(code)) +
           "; the host loads 32-bit x86 DLLs only";
  }
  // This bit of the characteristics marks a DLL; a program for the right processor lacks it.
  if ((characteristics & 0x2000) == 0) return Quoted(path) + " is a Windows program, not a DLL";
  return {};
}

}  // namespace

// Sets kind only once the file is open, so a caller must give it a value beforehand. The first two
// bytes choose the branch: "MZ" goes on to the PE checks, and anything else must be ELF, or is
// refused outright on Windows.
std::string WhyNotPlugin(const std::string& path, PluginKind* kind) {
  unsigned char header[64] = {};
  int fd = OpenForReading(path);
  if (fd < 0) return Quoted(path) + " cannot be read: " + std::strerror(errno);
  // May be short or -1, so each test below looks at got before it trusts the header's bytes.
  long got = ReadAt(fd, header, sizeof header, 0);
  *kind = PluginKind::Native;
  if (got >= 2 && header[0] == 'M' && header[1] == 'Z') {
    *kind = PluginKind::Windows;
    // Needs the file still open, as the PE header lies beyond the bytes read here; the ELF checks
    // need only those bytes.
    std::string why = WhyNotWin32(path, fd);
    CloseFile(fd);
    return why;
  }
  CloseFile(fd);
#if defined(_WIN32)
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  if (got >= 4 && std::memcmp(header, "\x7f" "ELF", 4) == 0) {
    return Quoted(path) + " is a Linux shared library; yorl-host.exe loads 32-bit Windows DLLs";
  }
  return Quoted(path) + " is not a Windows DLL";
#else
  // Also catches a failed read, since -1 is below EI_NIDENT, and makes sure that the class byte
  // read below is there.
  if (got < EI_NIDENT || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    return Quoted(path) + " is not a shared library";
  }
  // On a processor not listed above, any ELF file passes and the loader has the last word.
  if (nativeClass == 0) return {};
  int elfClass = header[EI_CLASS];
  // Stays 0 when the header is cut short or its class is unknown, which matches no listed
  // processor, so the file is refused below.
  int machine = 0;
  if (elfClass == ELFCLASS32 && got >= static_cast<long>(sizeof(Elf32_Ehdr))) {
    machine = reinterpret_cast<const Elf32_Ehdr*>(header)->e_machine;
  } else if (elfClass == ELFCLASS64 && got >= static_cast<long>(sizeof(Elf64_Ehdr))) {
    machine = reinterpret_cast<const Elf64_Ehdr*>(header)->e_machine;
  }
  if (elfClass != nativeClass || machine != nativeMachine) {
    const char* built = elfClass == ELFCLASS32 ? (machine == EM_386 ? "32-bit x86" : "a 32-bit processor")
                                               : (machine == EM_X86_64 ? "64-bit x86" : "another processor");
    return Quoted(path) + " is built for " + built + "; this yorl-host needs a plug-in built for " + nativeName;
  }
  return {};
#endif
}

// Looks at the status before opening: a folder can be opened for reading on Linux, and opening a
// pipe could wait for a writer. The open itself then tests the permission.
void RequireReadableFile(const std::string& path, const std::string& role) {
  FileStatus file = StatusOf(path);
  if (!file.found) Fail("cannot open " + role + " " + Quoted(path) + ": " + std::strerror(errno));
  if (S_ISDIR(file.status.st_mode)) Fail("cannot open " + role + " " + Quoted(path) + ": it is a folder");
  if (!S_ISREG(file.status.st_mode)) Fail("cannot open " + role + " " + Quoted(path) + ": it is not a regular file");
  int fd = OpenForReading(path);
  if (fd < 0) Fail("cannot open " + role + " " + Quoted(path) + ": " + std::strerror(errno));
  CloseFile(fd);
}

// Returns the first problem found, so later parameters are not looked at; a library without
// parameters has none.
std::string LayoutProblem(const host::PluginLibrary& library) {
  for (std::size_t i = 0; i < library.fields().size(); ++i) {
    const host::ParameterField& field = library.fields()[i];
    const ParameterDescriptor& p = *field.descriptor;
    int64_t fieldLimit = field.largestRaw();
    std::string label = "parameter " + std::to_string(i);
    if (p.type != ParameterTypeByte && p.type != ParameterTypeWord) {
      return label + " has type " + std::to_string(p.type) + ", so the value block's layout is unknown";
    }
    // Raw values are unsigned in the field, hence no negative minimum, and the maximum must fit
    // the field.
    if (p.minValue < 0 || p.minValue > p.maxValue || p.maxValue > fieldLimit) {
      return label + " has no usable range (" + std::to_string(p.minValue) + ".." + std::to_string(p.maxValue) + ")";
    }
    // The no-change value must lie outside the range, or a real setting would read as "no change".
    // With a field limit of 255, the range 0..254 with 255 passes, but 0..255 with 255 does not.
    if (p.noValue > fieldLimit || (p.noValue >= p.minValue && p.noValue <= p.maxValue)) {
      return label + " has no usable no-change value (" + std::to_string(p.noValue) + ")";
    }
  }
  return {};
}

void RequireUsableLayout(const host::PluginLibrary& library) {
  std::string problem = LayoutProblem(library);
  if (!problem.empty()) Fail(PluginText(library.descriptor().name) + ": " + problem + "; yorl-host cannot write its values");
}

namespace {

// The library, or, for one that did not load, its line in the opening's loadFailure where it has
// one (and null), else the command's failure.
std::unique_ptr<host::PluginLibrary> Loaded(std::unique_ptr<host::PluginLibrary> library, const std::string& error,
                                            const PluginOpening& opening) {
  // A caller that gave no loadFailure therefore gets a library or does not come back, and need not
  // test for null.
  if (library) return library;
  if (opening.loadFailure == nullptr) Fail(error);
  *opening.loadFailure = error;
  return nullptr;
}

}  // namespace

#if defined(_WIN32)

// Only loadFailure has an effect here; the limits and supervised are not used. A missing or
// unsuitable file fails the command even when loadFailure is given.
std::unique_ptr<host::PluginLibrary> OpenPluginOrFail(const std::string& argument, const PluginOpening& opening) {
  const std::string path = ResolvePluginArgument(argument);
  RequireReadableFile(path, "plug-in");
  PluginKind kind = PluginKind::Native;
  std::string why = WhyNotPlugin(path, &kind);
  if (!why.empty()) Fail(why);
  std::string error;
  // A DLL in this process loads without a limit.
  auto library = host::OpenDllInProcess(path, &error);
  return Loaded(std::move(library), error, opening);
}

#else

// Wine makes a new prefix on its first run there, which takes seconds: one line says so first.
void SayWhenPreparingWine() {
  // Follows wine's own choice of prefix: WINEPREFIX, else .wine in the home folder. An empty
  // variable counts as unset, and with neither there is nothing to say.
  std::string prefix;
  if (const char* given = std::getenv("WINEPREFIX"); given != nullptr && *given != 0) {
    prefix = given;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    prefix = std::string(home) + "/.wine";
  }
  // Wine writes its registry files late, when its server ends; drive_c is there from the start.
  if (prefix.empty() || access((prefix + "/drive_c").c_str(), F_OK) == 0) return;
  std::fprintf(stderr, "yorl-host: preparing wine in %s for DLLs, once for a new prefix; this takes a few seconds\n",
               prefix.c_str());
  std::fflush(stderr);
}

// YORL_BRIDGE is final when set: if its file cannot be read the command fails, rather than quietly
// using another bridge.
std::string FindBridge() {
  if (const char* given = std::getenv("YORL_BRIDGE"); given != nullptr && *given != 0) {
    if (access(given, R_OK) != 0) Fail(std::string("the bridge named by YORL_BRIDGE, ") + Quoted(given) + ", is missing");
    return given;
  }
  char self[PATH_MAX];
  // readlink does not end its result with a null, so the string is built from the returned length.
  // Where the link cannot be read, the search is skipped and the failure below is reported.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string folder(self, static_cast<std::size_t>(length));
    // Leaves the program's folder: "/opt/yorl/bin/yorl-host" becomes "/opt/yorl/bin", and the
    // first place tried is "/opt/yorl/bin/../win32/yorl-bridge.exe".
    folder.erase(folder.rfind('/'));
    for (const char* place : {"/../win32/yorl-bridge.exe", "/../lib/yorl-machines/yorl-bridge.exe"}) {
      std::string candidate = folder + place;
      if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
  }
  Fail("cannot find yorl-bridge.exe, which runs Windows DLLs (looked beside yorl-host in ../win32 and "
       "../lib/yorl-machines; YORL_BRIDGE names another)");
}

// Loads the plug-in in a forked child that reads the descriptor and calls GetInfo again, under
// the limit: why that child did not come through, or nothing.
std::string ProbeLoading(const std::string& path, double seconds) {
  struct Probe {
    static int Load(void* context) {
      std::string error;
      auto library = host::InProcessLibrary::Open(*static_cast<const std::string*>(context), &error);
      // The answer is ignored; the call is made to see whether the child survives it.
      if (library) library->GetInfoGivesSameDescriptor();
      return 0;  // a library that does not load says why when it is opened here
    }
  };
  // The context is a pointer to non-const, so the child is given a copy of the const path.
  std::string copy = path;
  return RunWatched(seconds, &Probe::Load, &copy).failure;
}

// Problems with the file, wine or the bridge always fail the command; loadFailure takes only what
// goes wrong in loading itself.
std::unique_ptr<host::PluginLibrary> OpenPluginOrFail(const std::string& argument, const PluginOpening& opening) {
  const std::string path = ResolvePluginArgument(argument);
  RequireReadableFile(path, "plug-in");
  PluginKind kind = PluginKind::Native;
  std::string why = WhyNotPlugin(path, &kind);
  if (!why.empty()) Fail(why);
  if (kind == PluginKind::Windows) {
    host::BridgeOptions options;
    options.loadSeconds = opening.loadSeconds;
    // Without a load limit, start-up gets none either; a load limit of 10 seconds leaves start-up
    // its own 20.
    options.startupSeconds = opening.loadSeconds > 0 ? wineStartupSeconds : 0;
    options.callSeconds = opening.callSeconds;
    options.wine = host::FindWine();
    if (options.wine.empty()) Fail("cannot run " + Quoted(path) + ": " + host::WineMissingReason());
    options.bridgePath = FindBridge();
    SayWhenPreparingWine();
    std::string error;
    auto library = host::OpenBridged(path, options, &error);
    return Loaded(std::move(library), error, opening);
  }
  // dlopen searches the library path for a name without a slash; a path names a file.
  std::string explicitPath = path.find('/') == std::string::npos ? "./" + path : path;
  // Must come before the probe and the load, so that the plug-in's code runs in the supervised
  // child.
  if (opening.supervised) SuperviseFromHere(path, opening.callSeconds);
  if (opening.loadFailure != nullptr) {
    std::string failure = ProbeLoading(explicitPath, opening.probeSeconds);
    // A library that brought the probe down is not loaded here, where it would take the report
    // with it.
    if (!failure.empty()) {
      *opening.loadFailure = path + ": " + failure;
      return nullptr;
    }
  }
  std::string error;
  // The probe's load ended with its child, so the library is loaded anew in this process.
  auto library = host::InProcessLibrary::Open(explicitPath, &error);
  return Loaded(std::move(library), error, opening);
}

#endif

}  // namespace yorl::cli

/*
 * Checks a plug-in file before and after it is loaded, so that the user gets one clear line in
 * place of a loader's message or a bad write. Opening goes in a fixed order: the path must be a
 * readable regular file, its first bytes must be those of a shared library for this processor, and
 * only then is it loaded. The parameter layout is a separate step that callers run on the opened
 * library before they write values. Every refusal leaves through Fail, as a CliError with status
 * 1.
 */
#include "cli/plugin_loading.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/command_line.h"

namespace yorl::cli {
namespace {

#if defined(__x86_64__)
// These three go together: class and machine are compared with the file's ELF header, and the name
// appears in the message when they differ.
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
// Class 0 matches no valid ELF class and serves as the mark for "not known", on which WhyNotNative
// skips the processor check and leaves the decision to the loader.
constexpr int nativeClass = 0;
constexpr int nativeMachine = 0;
constexpr const char* nativeName = "this processor";
#endif

// Reads the file's first bytes and says why it cannot be a native plug-in, or nothing.
std::string WhyNotNative(const std::string& path) {
  // 64 bytes is the size of the larger, 64-bit ELF header. Zeroing keeps the bytes defined when
  // the file is shorter.
  unsigned char header[64] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An empty answer means "no objection". OpenPluginOrFail has already tested that the file opens,
  // and a failure here is left for the loader to report.
  if (fd < 0) return {};
  ssize_t got = read(fd, header, sizeof header);
  close(fd);
  if (got >= 2 && header[0] == 'M' && header[1] == 'Z') {
    return Quoted(path) + " is a Windows DLL; yorl-host loads native Linux plug-ins (.so), such as those in dist/linux";
  }
  // EI_NIDENT is the 16-byte identification at the head of an ELF file, so passing this test also
  // makes the class byte below a byte that was really read.
  if (got < EI_NIDENT || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    return Quoted(path) + " is not a shared library";
  }
  if (nativeClass == 0) return {};
  int elfClass = header[EI_CLASS];
  int machine = 0;
  // The field e_machine is read only when the whole header of that class arrived. For a file cut
  // short, machine stays 0 and the comparison below refuses it.
  if (elfClass == ELFCLASS32 && got >= static_cast<ssize_t>(sizeof(Elf32_Ehdr))) {
    machine = reinterpret_cast<const Elf32_Ehdr*>(header)->e_machine;
  } else if (elfClass == ELFCLASS64 && got >= static_cast<ssize_t>(sizeof(Elf64_Ehdr))) {
    machine = reinterpret_cast<const Elf64_Ehdr*>(header)->e_machine;
  }
  // Both have to match: the class alone would let a 64-bit ARM library through on 64-bit x86.
  if (elfClass != nativeClass || machine != nativeMachine) {
    const char* built = elfClass == ELFCLASS32 ? (machine == EM_386 ? "32-bit x86" : "a 32-bit processor")
                                               : (machine == EM_X86_64 ? "64-bit x86" : "another processor");
    return Quoted(path) + " is built for " + built + "; this yorl-host needs a plug-in built for " + nativeName;
  }
  return {};
}

}  // namespace

// Tests the path in steps so that each cause gets its own wording; `role` is the word for the file
// in the message, such as "IN".
void RequireReadableFile(const std::string& path, const std::string& role) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    Fail("cannot open " + role + " " + Quoted(path) + ": " + std::strerror(errno));
  }
  if (S_ISDIR(status.st_mode)) Fail("cannot open " + role + " " + Quoted(path) + ": it is a folder");
  if (!S_ISREG(status.st_mode)) Fail("cannot open " + role + " " + Quoted(path) + ": it is not a regular file");
  // Opening and closing once tests the actual permission to read, which stat does not tell.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + role + " " + Quoted(path) + ": " + std::strerror(errno));
  close(fd);
}

// Returns the first reason why values cannot be written to the parameter block, or an empty
// string. It only reports, so that a caller can choose between failing and printing.
std::string LayoutProblem(const host::PluginLibrary& library) {
  for (std::size_t i = 0; i < library.fields().size(); ++i) {
    const host::ParameterField& field = library.fields()[i];
    const ParameterDescriptor& p = *field.descriptor;
    // The largest value the field can hold: 255 in one byte, 65535 otherwise.
    int64_t fieldLimit = field.width == 1 ? 255 : 65535;
    std::string label = "parameter " + std::to_string(i);
    if (p.type != ParameterTypeByte && p.type != ParameterTypeWord) {
      return label + " has type " + std::to_string(p.type) + ", so the value block's layout is unknown";
    }
    if (p.minValue < 0 || p.minValue > p.maxValue || p.maxValue > fieldLimit) {
      return label + " has no usable range (" + std::to_string(p.minValue) + ".." + std::to_string(p.maxValue) + ")";
    }
    // The no-change value has to differ from every real value. In a byte, a range of 0 to 254
    // leaves 255 for it, while 0 to 255 leaves nothing.
    if (p.noValue > fieldLimit || (p.noValue >= p.minValue && p.noValue <= p.maxValue)) {
      return label + " has no usable no-change value (" + std::to_string(p.noValue) + ")";
    }
  }
  return {};
}

// To be called before any value is written through the library; RunRender does so right after
// opening it.
void RequireUsableLayout(const host::PluginLibrary& library) {
  std::string problem = LayoutProblem(library);
  if (!problem.empty()) Fail(PluginText(library.descriptor().name) + ": " + problem + "; yorl-host cannot write its values");
}

// Never returns null: each failure throws, so callers may use the library at once.
std::unique_ptr<host::PluginLibrary> OpenPluginOrFail(const std::string& path) {
  RequireReadableFile(path, "plug-in");
  std::string why = WhyNotNative(path);
  if (!why.empty()) Fail(why);
  // dlopen searches the library path for a name without a slash; a path names a file.
  std::string explicitPath = path.find('/') == std::string::npos ? "./" + path : path;
  std::string error;
  auto library = host::PluginLibrary::Open(explicitPath, &error);
  if (!library) Fail(error);
  return library;
}

}  // namespace yorl::cli

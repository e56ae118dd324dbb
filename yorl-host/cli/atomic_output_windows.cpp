/*
 * Replaces a file in one step: data goes into a temporary file beside the target, which is renamed
 * over the target once it is complete. Constructing an AtomicOutput creates the temporary, Write
 * appends to it, and Commit flushes, closes and renames it. Destroying the object without a
 * successful Commit deletes the temporary, so an existing target stays as it was. The temporary's
 * path also sits in a process-wide buffer with a flag, shared with the console control handler,
 * which Windows runs on a thread of its own.
 */
#include <windows.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>

#include "yorl-host/cli/atomic_output.h"
#include "yorl-host/cli/command_line.h"
#include "host/windows_text/win32_error_text.h"
#include "host/windows_text/win32_text.h"

namespace yorl::cli {
namespace {

// The temporary file that Ctrl+C or a closed console must remove; one at a time is ever open.
wchar_t pendingTemporary[32768];
// Goes true after the path above is complete with its terminator, because the handler reads both
// from another thread.
std::atomic<bool> pending{false};
void (*volatile endingSignalAction)() = nullptr;

BOOL WINAPI RemovePending(DWORD) {
  // The pointer is read once into a local, so the action tested is the action called.
  if (void (*action)() = endingSignalAction) action();
  if (pending.load()) DeleteFileW(pendingTemporary);
  return FALSE;  // and the process ends as it would have
}

void GuardAgainstInterruption() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetConsoleCtrlHandler(&RemovePending, TRUE);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "a\b.wav" gives "a" and "b.wav" gives ".". A root keeps its separator: "C:\b.wav" gives "C:\",
// since a bare "C:" means the current folder of that drive, which is what "C:b.wav" gives.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
  return path.substr(slash + 1);
}

std::string LastError() { return windows_text::Win32ErrorText(GetLastError()); }

}  // namespace

void RequireWritableTarget(const std::string& path, const std::string& role) {
  if (path.empty() || IsSeparator(path.back())) Fail(role + " " + Quoted(path) + " names a folder, not a file");
  struct _stat64 status {};
  // A failed lookup is no error here: the target may not exist yet, and then the check of its
  // folder decides.
  if (_wstat64(windows_text::Widened(path).c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) Fail(role + " " + Quoted(path) + " is a folder, not a file");
    // Renaming over a device would replace it with a regular file.
    if (!S_ISREG(status.st_mode)) Fail(role + " " + Quoted(path) + " is not a regular file; yorl-host writes only to files");
  }
  std::string folder = FolderOf(path);
  DWORD attributes = GetFileAttributesW(windows_text::Widened(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Fail("cannot write " + role + " " + Quoted(path) + ": folder " + Quoted(folder) + " does not exist");
  }
}

void SetEndingSignalAction(void (*action)()) { endingSignalAction = action; }

// Compares volume and file index instead of the paths, so two spellings or hard links of one file
// match. If either path cannot be opened, such as an output not yet created, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* information) {
    // Access 0 asks for the file's metadata alone, and backup semantics lets folders be opened as
    // well.
    HANDLE file = CreateFileW(windows_text::Widened(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(file, information) != 0;
    CloseHandle(file);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (!identify(a, &first) || !identify(b, &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

AtomicOutput::AtomicOutput(const std::string& target) : target_(target) {
  GuardAgainstInterruption();
  const std::string folder = FolderOf(target);
  // The same folder means the same volume, which the rename in Commit needs. For "out\a.wav" in
  // process 0x1a2c the first name tried is "out\.a.wav.1a2c0001". After "C:" no separator is
  // added, as that would turn the drive's current folder into its root.
  const std::string stem = (IsSeparator(folder.back()) || folder.back() == ':' ? folder : folder + "\\") + "." +
                           BaseNameOf(target) + ".";
  // A name of its own beside the target: the process and a counter, tried until one is free.
  static unsigned counter = 0;
  DWORD error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%lx%04x", static_cast<unsigned long>(GetCurrentProcessId()), ++counter & 0xffff);
    std::wstring wide = windows_text::Widened(stem + suffix);
    // Leaves room for the terminator, and comes before the file is created so that a refusal
    // leaves nothing behind.
    if (wide.size() >= sizeof pendingTemporary / sizeof pendingTemporary[0]) Fail("the path " + Quoted(target) + " is too long");
    // CREATE_NEW tests and creates in one step, so an existing file is not opened or truncated.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = file;
      temporary_ = stem + suffix;
      wide.copy(pendingTemporary, wide.size());
      pendingTemporary[wide.size()] = L'\0';
      pending = true;
      return;
    }
    error = GetLastError();
    // Another name helps only against a clash; a denied or missing folder would refuse them all.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  Fail("cannot write " + Quoted(target) + ": cannot create a file in " + Quoted(folder) + ": " +
       windows_text::Win32ErrorText(error));
}

// The handle is closed before the deletion, since Windows refuses to delete a file held open
// without delete sharing.
AtomicOutput::~AtomicOutput() {
  if (file_ != nullptr) CloseHandle(file_);
  if (!committed_ && !temporary_.empty()) DeleteFileW(windows_text::Widened(temporary_).c_str());
  pending = false;
}

void AtomicOutput::Write(const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    DWORD n = 0;
    // WriteFile counts in 32 bits, so 2.5 GiB goes out in pieces of 1, 1 and 0.5 GiB.
    DWORD chunk = static_cast<DWORD>(data.size() - written < (1u << 30) ? data.size() - written : (1u << 30));
    // Zero bytes written counts as a failure, or the loop would not end.
    if (!WriteFile(file_, data.data() + written, chunk, &n, nullptr) || n == 0) {
      Fail("cannot write " + Quoted(target_) + ": " + LastError());
    }
    written += n;
  }
}

void AtomicOutput::Commit() {
  // Data that a full disk refuses late shows here, before the old file is replaced.
  bool flushed = FlushFileBuffers(file_) != 0;
  std::string error = flushed ? "" : LastError();
  if (!CloseHandle(file_) && error.empty()) error = LastError();
  // Cleared before any Fail below, so that the destructor does not close the handle again.
  file_ = nullptr;
  if (!error.empty()) Fail("cannot write " + Quoted(target_) + ": " + error);
  if (!MoveFileExW(windows_text::Widened(temporary_).c_str(), windows_text::Widened(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail("cannot write " + Quoted(target_) + ": " + LastError());
  }
  // Set after the rename has succeeded; until then the destructor still deletes the temporary.
  committed_ = true;
  pending = false;
}

}  // namespace yorl::cli

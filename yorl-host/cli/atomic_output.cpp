#include "yorl-host/cli/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/signal_chain.h"
#include "yorl-host/cli/command_line.h"

namespace yorl::cli {
namespace {

// The temporary file that a signal must remove; one at a time is ever open.
char pendingTemporary[4096];
void (*volatile endingSignalAction)() = nullptr;

constinit host::SignalChain endingSignals;

void RemovePendingAndReraise(int signalNumber, siginfo_t* info, void* context) {
  if (void (*action)() = endingSignalAction) action();
  if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
  // A handler that was there before (the host library's, which removes the bridge's files) has
  // its turn, and ends the process.
  endingSignals.PassOn(signalNumber, info, context);
}

void GuardAgainstSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  endingSignals.Install({SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}, &RemovePendingAndReraise);
  // Beyond the file-size limit a write then fails with EFBIG and is reported, as on a full disk,
  // instead of the signal ending the process with the temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void RequireWritableTarget(const std::string& path, const std::string& role) {
  if (path.empty() || path.back() == '/') Fail(role + " " + Quoted(path) + " names a folder, not a file");
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) Fail(role + " " + Quoted(path) + " is a folder, not a file");
    // Renaming over a device or a pipe would replace it with a regular file.
    if (!S_ISREG(status.st_mode)) Fail(role + " " + Quoted(path) + " is not a regular file; yorl-host writes only to files");
  }
  std::string folder = FolderOf(path);
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    Fail("cannot write " + role + " " + Quoted(path) + ": folder " + Quoted(folder) + " does not exist");
  }
}

void SetEndingSignalAction(void (*action)()) { endingSignalAction = action; }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

AtomicOutput::AtomicOutput(const std::string& target) : target_(target) {
  GuardAgainstSignals();
  temporary_ = FolderOf(target) + "/." + BaseNameOf(target) + ".XXXXXX";
  if (temporary_.size() >= sizeof pendingTemporary) Fail("the path " + Quoted(target) + " is too long");
  mode_t mask = umask(0);
  umask(mask);
#if defined(O_TMPFILE)
  // A file without a name until it is complete: a process killed while writing leaves nothing.
  fd_ = open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 & ~mask);
  if (fd_ >= 0) {
    unnamed_ = true;
    return;
  }
  // Filesystems without unnamed files (some network and FUSE ones) take a named one.
#endif
  std::string pattern = temporary_;
  // No signal between the file's creation and its record, which would leave it behind.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  fd_ = mkstemp(pattern.data());
  int error = errno;
  if (fd_ >= 0) std::snprintf(pendingTemporary, sizeof pendingTemporary, "%s", pattern.c_str());
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd_ < 0) {
    Fail("cannot write " + Quoted(target) + ": cannot create a file in " + Quoted(FolderOf(target)) + ": " +
         std::strerror(error));
  }
  temporary_ = pattern;
  // mkstemp makes the file private; the result gets the usual permissions.
  fchmod(fd_, 0666 & ~mask);
}

// Gives the unnamed file a hidden name beside the target, for the rename into place; signals
// are held from here until the rename, so that the name never outlives the command.
bool AtomicOutput::NameUnnamed(sigset_t* before) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, before);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_;
    // mkstemp's letters, drawn without making the file.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(attempt) * 40503u +
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      name[i] = letters[(seed >> 16) % (sizeof letters - 1)];
    }
    if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      std::snprintf(pendingTemporary, sizeof pendingTemporary, "%s", name.c_str());
      temporary_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !unnamed_) unlink(temporary_.c_str());
  pendingTemporary[0] = '\0';
}

void AtomicOutput::Write(const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = write(fd_, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write " + Quoted(target_) + ": " + std::strerror(n < 0 ? errno : ENOSPC));
    written += static_cast<std::size_t>(n);
  }
}

void AtomicOutput::Commit() {
  // Data that a full disk refuses late shows here, before the old file is replaced.
  int error = fsync(fd_) != 0 ? errno : 0;
  sigset_t before;
  bool held = false;
  if (error == 0 && unnamed_) {
    held = true;
    if (!NameUnnamed(&before)) error = errno;
  }
  if (close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0 && held) {
    if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
    pendingTemporary[0] = '\0';
  }
  if (held) sigprocmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) {
    unnamed_ = false;
    committed_ = held;  // an unnamed file needs no removal
    Fail("cannot write " + Quoted(target_) + ": " + std::strerror(error));
  }
  committed_ = true;
  pendingTemporary[0] = '\0';
}

}  // namespace yorl::cli

#include "yorl-host/cli/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "yorl-host/cli/command_line.h"

namespace yorl::cli {
namespace {

// The temporary file that a signal must remove; one at a time is ever open.
char pendingTemporary[4096];
void (*volatile endingSignalAction)() = nullptr;

void RemovePendingAndReraise(int signalNumber) {
  if (void (*action)() = endingSignalAction) action();
  if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void GuardAgainstSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = &RemovePendingAndReraise;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    // A signal ignored from the start (nohup, a background job) stays ignored.
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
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
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temporary_.c_str());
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
  if (close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) Fail("cannot write " + Quoted(target_) + ": " + std::strerror(error));
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    Fail("cannot write " + Quoted(target_) + ": " + std::strerror(errno));
  }
  committed_ = true;
  pendingTemporary[0] = '\0';
}

}  // namespace yorl::cli

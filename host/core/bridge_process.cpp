/*
 * Starts the bridge as a child under wine and keeps what the host needs to manage it: the pid, the
 * write end of the pipe that is the child's standard input, and an unlinked file that takes its
 * standard error. Closing the pipe asks the bridge to go; SIGKILL forces it. A child can be reaped
 * just once, so whichever of Ended, Stop or Kill does so records the outcome in ended_ and status_
 * under mutex_, and Ending words its message from that record.
 */
#include "host/core/bridge_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace yorl::host {
namespace {

// This process's environment with wine's own messages off, and for a new prefix no installer
// dialogs and no menu entries or file types in the desktop's folders, unless the user set them.
std::vector<std::string> BridgeEnvironment() {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  // Compares the name together with its "=", so WINEDEBUGGER=x does not count as WINEDEBUG. A
  // value already there stays, even an empty one.
  auto setDefault = [&](const std::string& name, const std::string& value) {
    for (const std::string& e : environment) {
      if (e.compare(0, name.size() + 1, name + "=") == 0) return;
    }
    environment.push_back(name + "=" + value);
  };
  setDefault("WINEDEBUG", "-all");
  setDefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
  return environment;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn is done; the
// null ends the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string FindWine() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // `<=` lets a trailing colon count as an empty entry, the current folder: "/usr/bin:" has size
  // 9, and the round at start 9 tries "./wine".
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/wine";
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::shared_ptr<BridgeProcess> BridgeProcess::Start(const std::string& wine, const std::string& bridge,
                                                     const std::string& channelPath, std::string* error) {
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    *error = std::string("cannot start the bridge: ") + std::strerror(errno);
    return nullptr;
  }
  char errorsPattern[] = "/tmp/yorl-bridge-errors-XXXXXX";
  int errors = mkostemp(errorsPattern, O_CLOEXEC);
  if (errors >= 0) unlink(errorsPattern);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies dup2 makes lose close-on-exec, while the originals keep it. The child must not
  // inherit the pipe's write end, or closing ours would never show it an end of input.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errors >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> environment = BridgeEnvironment();
  std::vector<std::string> arguments = {wine, bridge, channelPath};
  std::vector<char*> envp = Pointers(environment), argv = Pointers(arguments);
  pid_t pid = -1;
  // posix_spawn returns the error number rather than setting errno, hence strerror(spawned) below.
  int spawned = posix_spawn(&pid, wine.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(input[0]);
  if (spawned != 0) {
    close(input[1]);
    if (errors >= 0) close(errors);
    *error = "cannot run " + wine + ": " + std::strerror(spawned);
    return nullptr;
  }
  return std::shared_ptr<BridgeProcess>(new BridgeProcess(pid, input[1], errors));
}

BridgeProcess::~BridgeProcess() {
  if (input_ >= 0) close(input_);
  if (errors_ >= 0) close(errors_);
}

bool BridgeProcess::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ended_ && pid_ > 0) {
    int status = 0;
    pid_t got = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for: it has ended, but how is unknown, so
    // status_ stays -1 and Ending says just "it ended".
    if (got == pid_ || (got < 0 && errno == ECHILD)) {
      ended_ = true;
      status_ = got == pid_ ? status : -1;
    }
  }
  return ended_;
}

std::string BridgeProcess::Ending() {
  std::string how = "it ended";
  if (status_ >= 0 && WIFSIGNALED(status_)) how = std::string("it was killed (") + strsignal(WTERMSIG(status_)) + ")";
  if (status_ >= 0 && WIFEXITED(status_)) how = "it exited with status " + std::to_string(WEXITSTATUS(status_));
  std::string said = LastError();
  return said.empty() ? how : how + "; wine said: " + said;
}

bool BridgeProcess::EndedBySignal() { return Ended() && status_ >= 0 && WIFSIGNALED(status_); }

// The last line that wine or the bridge wrote on standard error.
std::string BridgeProcess::LastError() {
  if (errors_ < 0) return {};
  std::string text;
  char buffer[4096];
  // pread leaves the file offset alone. The child writes through that same offset, so a plain read
  // would move the place where its next message goes.
  for (off_t at = 0;;) {
    ssize_t n = pread(errors_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
    if (text.size() > (1 << 16)) text.erase(0, text.size() - (1 << 15));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

void BridgeProcess::Stop() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  // Up to 200 waits of 10 ms, about two seconds, before SIGKILL. Ended takes mutex_ itself, so the
  // lock below comes after it.
  for (int i = 0; i < 200 && !Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!Ended()) {
    kill(pid_, SIGKILL);
    std::lock_guard<std::mutex> lock(mutex_);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) status_ = status;
    ended_ = true;
  }
}

void BridgeProcess::Kill() {
  if (Ended() || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  std::lock_guard<std::mutex> lock(mutex_);
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) status_ = status;
  ended_ = true;
}

// A forked child's copy of the pipe end would keep the bridge's input open after the parent closed
// its own, so it is closed here. ended_ has to be set along with pid_: it keeps Stop from reaching
// kill(-1, ...), which addresses every process we may signal.
void BridgeProcess::Disown() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  pid_ = -1;
  ended_ = true;
}

}  // namespace yorl::host

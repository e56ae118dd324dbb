// The bridge's process: yorl-bridge.exe started under wine, watched, and ended.
//
// The bridge reads nothing from its standard input but holds it open; when the host closes it
// (or ends, however it ends) the bridge ends too. Its standard error goes to an unlinked file,
// whose last line explains an ending (wine's complaint when it cannot run the bridge).
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

namespace yorl::host {

// What to install when wine is missing or cannot run the bridge.
inline constexpr const char* WineInstallHint = "32-bit wine: Debian packages wine and wine32:i386";

// Why a DLL cannot run when there is no wine.
inline std::string WineMissingReason() {
  return std::string("wine is not installed (Windows DLLs run under ") + WineInstallHint + ")";
}

// The wine program on PATH, or nothing.
std::string FindWine();

// Shared by a library and its machines; [any-thread].
class BridgeProcess {
 public:
  // Runs `wine bridge channelPath` with wine's own messages off unless asked for, and the usual
  // signal dispositions whatever this process has; null with the reason when it cannot.
  static std::shared_ptr<BridgeProcess> Start(const std::string& wine, const std::string& bridge,
                                              const std::string& channelPath, std::string* error);
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // True once the process has ended; then `Ending()` says how.
  bool Ended();
  // "it exited with status 3", "it was killed (Killed)", with the last line of its standard
  // error when it wrote one.
  std::string Ending();
  // Once ended: whether a signal ended it (someone killed it), rather than its own exit.
  bool EndedBySignal();
  // Ends the bridge: its input closes, which it takes as the end; killed if it does not go.
  void Stop();
  // Ends the bridge at once, stopped or hung as it may be.
  void Kill();
  // After a fork: the process is the parent's, not ours to wait for or end.
  void Disown();

 private:
  BridgeProcess(pid_t pid, int input, int errors) : pid_(pid), input_(input), errors_(errors) {}
  std::string LastError();

  std::mutex mutex_;
  pid_t pid_;
  int input_;
  int errors_;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace yorl::host

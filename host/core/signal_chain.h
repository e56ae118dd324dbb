// A handler for the signals that end the process, put in front of the one that was there before:
// it does its own work (removing files that must not outlive the process), then hands the signal on,
// so that handlers installed one after another (the host library's, which removes the bridge's
// channel files, and yorl-host's, which removes a temporary output) all run. POSIX only.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace yorl::host {

class SignalChain {
 public:
  using Handler = void (*)(int signalNumber, siginfo_t* info, void* context);

  // Puts `handler` (with SA_SIGINFO) on each of `signals` and keeps the action it replaces. A
  // signal ignored from the start (nohup, a background job) stays ignored.
  void Install(std::initializer_list<int> signals, Handler handler);

  // For `handler`, at its end: runs the action that was there before, or, where that was the
  // default, ends the process by the signal's default action. Async-signal-safe.
  void PassOn(int signalNumber, siginfo_t* info, void* context) const;

 private:
  struct sigaction previous_[NSIG] = {};
};

}  // namespace yorl::host

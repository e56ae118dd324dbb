/*
 * Puts one handler on several signals and keeps each replaced action under its signal number,
 * where PassOn finds it.
 */
#include "host/core/signal_chain.h"

namespace yorl::host {

void SignalChain::Install(std::initializer_list<int> signals, Handler handler) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int s : signals) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    // Stored before the handler goes in, because the signal may arrive at once and PassOn reads
    // this slot.
    previous_[s] = before;
    sigaction(s, &action, nullptr);
  }
}

void SignalChain::PassOn(int signalNumber, siginfo_t* info, void* context) const {
  const struct sigaction& before = previous_[signalNumber];
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signalNumber, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
    before.sa_handler(signalNumber);
    return;
  }
  // The signal is blocked while its handler runs, so the raised one takes effect when the handler
  // returns.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace yorl::host

#include "yorl-host/cli/supervised_run.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "yorl-host/cli/command_line.h"
#include "host/core/call_board.h"
#include "host/core/signal_chain.h"

namespace yorl::cli {
namespace {

namespace board = host::call_board;

constexpr long pollNanoseconds = 20 * 1000 * 1000;

int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

volatile pid_t watchedChild = -1;
volatile sig_atomic_t passedSignal = 0;

// A signal that ends the command goes to the child, which ends with it; the parent then ends
// with it too.
void PassOn(int signalNumber, siginfo_t*, void*) {
  passedSignal = signalNumber;
  if (watchedChild > 0) kill(watchedChild, signalNumber);
}

constexpr std::initializer_list<int> passedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constinit host::SignalChain toChild;

bool IsCrash(int signalNumber) {
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
    if (s == signalNumber) return true;
  }
  return false;
}

struct SeenCall {
  bool running = false;
  std::string text;  // "ProcessBlock (...)"
  std::string where;  // " in ProcessBlock (...)"
};

// The call that `slot` is making now, if any.
SeenCall Running(const board::Slot& slot) {
  uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
  if ((sequence & 1) == 0) return {};
  auto call = static_cast<board::Call>(slot.call.load(std::memory_order_relaxed));
  int32_t first = slot.first.load(std::memory_order_relaxed), second = slot.second.load(std::memory_order_relaxed);
  return {true, board::Describe(call, first, second), board::Where(call, first, second)};
}

// The call running in any slot (the one begun last first), or the last call made.
SeenCall CallOf(const board::Board& b, bool* any) {
  const uint32_t taken = std::min<uint32_t>(b.threads.load(), board::SlotCount);
  const uint32_t last = b.lastSlot.load();
  *any = taken > 0;
  if (last < taken) {
    SeenCall seen = Running(b.slots[last]);
    if (seen.running) return seen;
  }
  for (uint32_t i = 0; i < taken; ++i) {
    SeenCall seen = Running(b.slots[i]);
    if (seen.running) return seen;
  }
  if (last < taken) {
    const board::Slot& slot = b.slots[last];
    auto call = static_cast<board::Call>(slot.call.load());
    return {false, board::Describe(call, slot.first.load(), slot.second.load()), ""};
  }
  return {};
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

struct Ending {
  std::string failure;  // empty when the child ended of its own accord
  int status = 0;       // waitpid's
};

// Waits for the child, watching its board; ends it when one call runs past the limit.
Ending Watch(pid_t child, board::Board* b, double callSeconds) {
  struct Tracked {
    uint32_t sequence = 0;
    int64_t since = 0;
  } tracked[board::SlotCount];
  int64_t lastPoll = Now();
  const auto limitNs = static_cast<int64_t>(callSeconds * 1e9);
  for (;;) {
    int status = 0;
    pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) {
      Ending ending;
      ending.status = status;
      bool any = false;
      SeenCall call = CallOf(*b, &any);
      if (WIFSIGNALED(status)) {
        const int s = WTERMSIG(status);
        // SIGPIPE is the output's reader gone (| head): the process ends by it as a pipeline's does.
        if ((passedSignal != 0 && !IsCrash(s)) || s == SIGPIPE) return ending;
        const std::string where = call.running ? call.where : any ? " after " + call.text + " had returned" : "";
        ending.failure = IsCrash(s) ? "the machine crashed" + where + " (" + strsignal(s) + ")"
                                    : "the process that ran the machine was ended by a signal (" + std::string(strsignal(s)) +
                                          ")" + where;
      } else if (WIFEXITED(status) && call.running) {
        ending.failure = "the machine ended the process with status " + std::to_string(WEXITSTATUS(status)) + call.where;
      }
      return ending;
    }
    if (got < 0 && errno != EINTR) return {"cannot watch the process that runs the machine: " + std::string(std::strerror(errno)), 0};
    const int64_t now = Now();
    // A parent that was stopped (Ctrl-Z) gives its child the time it was away.
    const int64_t away = now - lastPoll > 20 * pollNanoseconds ? now - lastPoll : 0;
    lastPoll = now;
    const uint32_t taken = std::min<uint32_t>(b->threads.load(), board::SlotCount);
    for (uint32_t i = 0; i < taken && limitNs > 0; ++i) {
      const uint32_t sequence = b->slots[i].sequence.load(std::memory_order_acquire);
      if ((sequence & 1) == 0) continue;
      if (tracked[i].sequence != sequence) {
        tracked[i] = {sequence, now};
        continue;
      }
      tracked[i].since += away;
      if (now - tracked[i].since <= limitNs) continue;
      SeenCall call = Running(b->slots[i]);
      if (!call.running || b->slots[i].sequence.load() != sequence) continue;
      kill(child, SIGKILL);
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      return {call.text + " did not finish within " + Seconds(callSeconds) + " s", 0};
    }
    timespec step{0, pollNanoseconds};
    nanosleep(&step, nullptr);
  }
}

board::Board* NewBoard() {
  void* shared = mmap(nullptr, sizeof(board::Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) Fail(std::string("cannot watch the plug-in: ") + std::strerror(errno));
  return new (shared) board::Board{};
}

// Forks the process that runs the plug-in. In the child (0), with `childMask` as its signal mask
// where given, the board is the one it marks its calls on, and the parent's end is its end, so
// that nothing goes on unwatched.
pid_t ForkWatched(board::Board* b, const sigset_t* childMask) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) Fail(std::string("cannot start the process that runs the plug-in: ") + std::strerror(errno));
  if (child == 0) {
    if (childMask != nullptr) sigprocmask(SIG_SETMASK, childMask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    board::Install(b);
  }
  return child;
}

}  // namespace

void SuperviseFromHere(const std::string& plugin, double callSeconds) {
  board::Board* b = NewBoard();
  // Signals that arrive before the handler is in place are held, then passed on.
  sigset_t passed, before;
  sigemptyset(&passed);
  for (int s : passedSignals) sigaddset(&passed, s);
  sigprocmask(SIG_BLOCK, &passed, &before);
  const pid_t child = ForkWatched(b, &before);
  if (child == 0) return;
  watchedChild = child;
  toChild.Install(passedSignals, &PassOn);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  Ending ending = Watch(child, b, callSeconds);
  if (!ending.failure.empty()) {
    std::fprintf(stderr, "yorl-host: %s: %s\n", plugin.c_str(), ending.failure.c_str());
    _exit(ExitFailure);
  }
  if (passedSignal != 0) {
    signal(passedSignal, SIG_DFL);
    raise(passedSignal);
  }
  if (WIFSIGNALED(ending.status)) {
    signal(WTERMSIG(ending.status), SIG_DFL);
    raise(WTERMSIG(ending.status));
  }
  _exit(WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : ExitFailure);
}

WatchedEnd RunWatched(double callSeconds, int (*work)(void*), void* context) {
  board::Board* b = NewBoard();
  const pid_t child = ForkWatched(b, nullptr);
  if (child == 0) {
    int status = work(context);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  Ending ending = Watch(child, b, callSeconds);
  munmap(b, sizeof(board::Board));
  WatchedEnd end;
  end.failure = ending.failure;
  if (end.failure.empty()) {
    if (WIFEXITED(ending.status)) {
      end.exitStatus = WEXITSTATUS(ending.status);
    } else if (WIFSIGNALED(ending.status)) {
      end.failure = std::string("the process that ran the machine was ended by a signal (") + strsignal(WTERMSIG(ending.status)) + ")";
    }
  }
  return end;
}

}  // namespace yorl::cli

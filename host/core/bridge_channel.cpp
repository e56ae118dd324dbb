#include "host/core/bridge_channel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/call_failure_text.h"
#include "host/core/signal_chain.h"

namespace yorl::host {

using namespace yorl::wire;

const char* BridgeChannel::OperationName(uint32_t operation) {
  switch (operation) {
    case OperationLoad: return "loading the DLL";
    case OperationGetInfoAgain: return "GetInfo";
    case OperationCreateMachine: return "CreateMachine";
    case OperationAttachProbe:
    case OperationArmProbe:
    case OperationDisarmProbe: return "the allocation probe";
    case OperationAttachCallProbe:
    case OperationArmCallProbe:
    case OperationDisarmCallProbe: return "the call probe";
    case OperationQuit: return "quitting";
    case OperationInitialize: return "Initialize";
    case OperationApplyParameters: return "ApplyParameters";
    case OperationProcessBlock: return "ProcessBlock";
    case OperationRunCommand: return "RunCommand";
    case OperationParameterText: return "ParameterText";
    case OperationHostHook: return "a host hook";
    case OperationSetSamplesPerTick:
    case OperationSetValueBlock: return "writing the host's records";
    case OperationDestroy: return "the destructor";
    case OperationPlayTicks: return "ApplyParameters or ProcessBlock";
  }
  return "a call";
}

namespace {

// The channel files that still have a name, for a signal that ends the process to remove: the
// bridge removes each as soon as it has mapped it, and the host once the call that handed it over
// has returned, so that a name outlives neither side.
constexpr int pendingSlots = 64;
constexpr std::size_t pendingLength = 256;
char pendingNames[pendingSlots][pendingLength];
std::atomic<int> pendingUsed[pendingSlots];
constinit SignalChain endingSignals;

void RemovePendingAndGoOn(int signalNumber, siginfo_t* info, void* context) {
  for (int i = 0; i < pendingSlots; ++i) {
    if (pendingUsed[i].load() == 1) unlink(pendingNames[i]);
  }
  // The handler that was there before (one that removes a temporary output, say) has its turn.
  endingSignals.PassOn(signalNumber, info, context);
}

void GuardChannelsAgainstSignals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  endingSignals.Install({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}, &RemovePendingAndGoOn);
}

// Takes a slot for `name`: -1 when none is free (the name then goes only when the channel does).
int RememberPending(const std::string& name) {
  if (name.size() >= pendingLength) return -1;
  for (int i = 0; i < pendingSlots; ++i) {
    int expected = 0;
    if (pendingUsed[i].compare_exchange_strong(expected, 2)) {
      std::memcpy(pendingNames[i], name.c_str(), name.size() + 1);
      pendingUsed[i].store(1);
      return i;
    }
  }
  return -1;
}

void ForgetPending(int slot) {
  if (slot >= 0) pendingUsed[slot].store(0);
}

}  // namespace

bool BridgeChannel::Create(uint32_t dataCapacity, std::string* error) {
  GuardChannelsAgainstSignals();
  std::string folder = "/dev/shm";
  if (access(folder.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  }
  std::string pattern = folder + "/yorl-bridge-XXXXXX";
  // No signal between the file's creation and its record, which would leave it behind.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) pendingSlot_ = RememberPending(pattern);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) {
    *error = "cannot make the bridge's shared memory in " + folder + ": " + std::strerror(errno);
    return false;
  }
  path_ = pattern;
  size_ = ChannelFileSize(dataCapacity);
  if (ftruncate(fd, static_cast<off_t>(size_)) != 0) {
    *error = "cannot make the bridge's shared memory: " + std::string(std::strerror(errno));
    close(fd);
    return false;
  }
  void* view = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) {
    *error = "cannot map the bridge's shared memory: " + std::string(std::strerror(errno));
    return false;
  }
  header_ = static_cast<ChannelHeader*>(view);
  header_->magic = ProtocolMagic;
  header_->dataCapacity = dataCapacity;
  capacity_ = dataCapacity;
  return true;
}

void BridgeChannel::Unlink() {
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
  ForgetPending(pendingSlot_);
  pendingSlot_ = -1;
}

void BridgeChannel::Close() {
  Unlink();
  if (header_ != nullptr) munmap(header_, size_);
  header_ = nullptr;
}

void BridgeChannel::Disown() {
  path_.clear();
  ForgetPending(pendingSlot_);
  pendingSlot_ = -1;
  if (header_ != nullptr) munmap(header_, size_);
  header_ = nullptr;
}

void BridgeChannel::Send(uint32_t operation) {
  ChannelHeader* h = header_;
  h->operation = operation;
  h->status = StatusOk;
  operation_ = operation;
  h->request.store(++sequence_, std::memory_order_seq_cst);
  if (h->bridgeSleeping.load(std::memory_order_seq_cst) != 0) {
    syscall(SYS_futex, &h->request, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  }
}

void BridgeChannel::AwaitReply(BridgeProcess& process, const std::string& what, double seconds, double startupSeconds) {
  ChannelHeader* h = header_;
  const uint32_t number = sequence_;
  // A run of ticks is many calls: its limit is each call's, counted from the last call made, and a
  // failure names the call it came in. Its reply is spun for as long as runs have lately taken
  // (wire::RunSpin), and never yielded for.
  const bool run = operation_ == OperationPlayTicks;
  auto current = [&] { return run ? std::string(OperationName(TickCallOperation(h->callsDone.load()))) : what; };
  auto start = std::chrono::steady_clock::now();
  // While wine starts the bridge, the call's time has not begun.
  bool starting = startupSeconds > 0 && h->bridgeStarted.load() == 0;
  if (starting) seconds += startupSeconds;
  bool done = false;
  const int rounds = run ? runSpin_.Budget() : SpinRounds + YieldRounds;
  int i = 0;
  for (; i < rounds; ++i) {
    if (h->reply.load(std::memory_order_acquire) == number) {
      done = true;
      break;
    }
    if (run || i < SpinRounds) {
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#else
      __asm__ volatile("yield");
#endif
    } else {
      sched_yield();
    }
  }
  if (run && done) runSpin_.Answered(i);
  if (run && !done) runSpin_.Slept();
  uint32_t callsSeen = 0;
  while (!done) {
    h->hostSleeping.store(1, std::memory_order_seq_cst);
    uint32_t seen = h->reply.load(std::memory_order_seq_cst);
    if (seen != number) {
      timespec step{0, 50 * 1000 * 1000};
      syscall(SYS_futex, &h->reply, FUTEX_WAIT, seen, &step, nullptr, 0);
    }
    h->hostSleeping.store(0, std::memory_order_seq_cst);
    if (h->reply.load(std::memory_order_acquire) == number) break;
    if (starting && h->bridgeStarted.load() != 0) {
      starting = false;
      seconds -= startupSeconds;
      start = std::chrono::steady_clock::now();
    }
    if (run && h->callsDone.load() != callsSeen) {
      callsSeen = h->callsDone.load();
      start = std::chrono::steady_clock::now();
    }
    if (process.Ended()) throw HostError("the bridge ended during " + current() + ": " + process.Ending());
    if (seconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", seconds);
      // A bridge that does not answer (hung, or stopped) takes no more calls.
      process.Kill();
      throw HostError(current() + " did not finish within " + std::string(limit) + " s");
    }
  }
  if (h->status == StatusCrashed) {
    throw HostError(CrashText(current(), static_cast<uint32_t>(h->arguments[0]), static_cast<uint32_t>(h->arguments[1])));
  }
  if (h->status == StatusFailed) {
    throw HostError("the bridge cannot do " + current() + ": " +
                    std::string(reinterpret_cast<const char*>(data()), DataBytes(*h)));
  }
}

void BridgeChannel::ThrowIfUnbalanced(const std::string& what) {
  if (header_->status != StatusUnbalanced) return;
  // A run stops after the call that unbalanced the stack.
  if (operation_ == OperationPlayTicks) {
    const uint32_t made = header_->callsDone.load();
    throw HostError(UnbalancedText(OperationName(TickCallOperation(made > 0 ? made - 1 : 0)), header_->stackDelta));
  }
  throw HostError(UnbalancedText(what, header_->stackDelta));
}

}  // namespace yorl::host

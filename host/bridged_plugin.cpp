/*
 * Runs a Windows machine DLL in a separate wine process and presents it as an ordinary plug-in
 * library. Connect creates a shared-memory channel, spawns the bridge on it, has it load the DLL
 * and rebuilds the descriptor from the words it sends back. NewMachine gives each machine a
 * channel of its own, so calls on different machines do not wait for one another, while calls on
 * the library share one channel under a mutex. Every call goes through Channel::Call, which raises
 * a numbered request, waits for the matching reply and turns crashes, failures and a lost bridge
 * into HostError. The process object is shared, so a machine that outlasts the bridge can tell
 * that it has gone.
 */
#include "host/bridged_plugin.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <immintrin.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "bridge/protocol.h"

extern char** environ;

namespace yorl::host {
namespace {

using namespace yorl::bridge;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Names the Windows exception codes likeliest from native code; other codes are shown in
// hexadecimal.
std::string ExceptionName(uint32_t code) {
  switch (code) {
    case 0xc0000005: return "access violation";
    case 0xc00000fd: return "stack overflow";
    case 0xc000001d: return "illegal instruction";
    case 0xc0000094: return "integer division by zero";
    case 0xc0000095: return "integer overflow";
    case 0x80000003: return "breakpoint";
    case 0xc0000096: return "privileged instruction";
    case 0xc0000409: return "stack buffer overrun";
    default: return "exception " + Hex(code);
  }
}

const char* OperationName(uint32_t operation) {
  switch (operation) {
    case OperationLoad: return "loading the DLL";
    case OperationGetInfoAgain: return "GetInfo";
    case OperationCreateMachine: return "CreateMachine";
    case OperationAttachProbe:
    case OperationArmProbe:
    case OperationDisarmProbe: return "the allocation probe";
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
  }
  return "a call";
}

// The table is indexed by the hook's entry number, 0 to 18, with null for numbers that have no
// name here: 9 gives "HostHookE", while 8 and 19 both give "a host hook".
const char* HookName(int32_t entry) {
  static const char* const names[] = {nullptr,     nullptr,     nullptr,     nullptr,     "HostHookA",
                                      "HostHookB", "HostHookC", "HostHookD", nullptr,     "HostHookE",
                                      "HostHookF", "HostHookG", "HostHookH", "HostHookI", nullptr,
                                      "HostHookJ", "HostHookK", "HostHookL", "HostHookM"};
  return entry >= 0 && entry < 19 && names[entry] != nullptr ? names[entry] : "a host hook";
}

// The bridge's process, shared by the library and its machines.
class BridgeProcess {
 public:
  BridgeProcess(pid_t pid, int input, int errors) : pid_(pid), input_(input), errors_(errors) {}
  ~BridgeProcess() {
    if (input_ >= 0) close(input_);
    if (errors_ >= 0) close(errors_);
  }

  // True once the process has ended; then `Ending()` says how.
  bool Ended() {
    // The library and its machines may ask from different threads, and a child can be reaped only
    // once. The lock and `ended_` make sure that the first answer is kept and waitpid is not
    // called again afterwards.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_ && pid_ > 0) {
      int status = 0;
      pid_t got = waitpid(pid_, &status, WNOHANG);
      // ECHILD means that the child was already reaped elsewhere. It counts as ended, but how is
      // unknown, so `status_` stays -1 and Ending says only "it ended".
      if (got == pid_ || (got < 0 && errno == ECHILD)) {
        ended_ = true;
        status_ = got == pid_ ? status : -1;
      }
    }
    return ended_;
  }
  std::string Ending() {
    std::string how = "it ended";
    if (status_ >= 0 && WIFSIGNALED(status_)) how = std::string("it was killed (") + strsignal(WTERMSIG(status_)) + ")";
    if (status_ >= 0 && WIFEXITED(status_)) how = "it exited with status " + std::to_string(WEXITSTATUS(status_));
    std::string said = LastError();
    return said.empty() ? how : how + "; wine said: " + said;
  }
  // The last line that wine or the bridge wrote on standard error.
  std::string LastError() {
    if (errors_ < 0) return {};
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      // pread leaves the file offset alone. The child's standard error shares this open file, so
      // an ordinary read would move the place where wine writes next.
      ssize_t n = pread(errors_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
      // Only the tail matters, so memory stays bounded: after 17 full reads the text is 69632
      // bytes, more than 65536, and the first 36864 go, leaving the last 32768.
      if (text.size() > (1 << 16)) text.erase(0, text.size() - (1 << 15));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
  }
  // Ends the bridge: its input closes, which it takes as the end; killed if it does not go.
  void Stop() {
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
    // Up to 200 waits of 10 ms, about 2 s, before the kill. Ended also reaps the child, so a
    // bridge that goes by itself leaves no zombie.
    for (int i = 0; i < 200 && !Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Ended()) {
      kill(pid_, SIGKILL);
      std::lock_guard<std::mutex> lock(mutex_);
      int status = 0;
      // This wait blocks, which is acceptable after SIGKILL. It must not go through Ended, which
      // takes the same non-recursive mutex.
      if (waitpid(pid_, &status, 0) == pid_) status_ = status;
      ended_ = true;
    }
  }
  // After a fork: the process is the parent's, not ours to wait for or end.
  void Disown() {
    // Closing this copy does not end the bridge, as the parent still holds its own write end of
    // the pipe.
    if (input_ >= 0) close(input_);
    input_ = -1;
    pid_ = -1;
    // With this set, Stop sends no signal, and a machine inherited through the fork drops its
    // channel in Destroy without making a call on the parent's bridge.
    ended_ = true;
  }

 private:
  std::mutex mutex_;
  pid_t pid_;
  int input_;
  int errors_;
  bool ended_ = false;
  int status_ = -1;
};

// One channel file, mapped here and in the bridge.
class Channel {
 public:
  ~Channel() { Close(); }

  // Makes a file of its own for the channel and maps it shared. On failure the object may hold a
  // path, which Close or the destructor removes.
  bool Create(uint32_t dataCapacity, std::string* error) {
    std::string folder = "/dev/shm";
    // Shared memory is preferred because it has no disk behind it; the temporary folder serves
    // where it is missing or not writable.
    if (access(folder.c_str(), W_OK) != 0) {
      const char* tmp = std::getenv("TMPDIR");
      folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    }
    std::string pattern = folder + "/yorl-bridge-XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot make the bridge's shared memory in " + folder + ": " + std::strerror(errno);
      return false;
    }
    // mkostemp has replaced the X's with the real name. It is kept before the next step can fail,
    // so that the file is removed in that case too.
    path_ = pattern;
    size_ = ChannelFileSize(dataCapacity);
    // Growing the new file fills it with zeros, so the request and reply numbers and both sleeping
    // flags start at 0.
    if (ftruncate(fd, static_cast<off_t>(size_)) != 0) {
      *error = "cannot make the bridge's shared memory: " + std::string(std::strerror(errno));
      close(fd);
      return false;
    }
    void* view = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor; the bridge opens the file by name.
    close(fd);
    if (view == MAP_FAILED) {
      *error = "cannot map the bridge's shared memory: " + std::string(std::strerror(errno));
      return false;
    }
    header_ = static_cast<ChannelHeader*>(view);
    // The bridge refuses a file without this value, so it must be written before the path is
    // handed over.
    header_->magic = ProtocolMagic;
    header_->dataCapacity = dataCapacity;
    capacity_ = dataCapacity;
    return true;
  }
  // Once the bridge holds the file open, its name can go.
  void Unlink() {
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }
  void Close() {
    Unlink();
    if (header_ != nullptr) munmap(header_, size_);
    header_ = nullptr;
  }
  // After a fork: the mapping is the parent's channel; leave it and its file alone.
  void Disown() {
    // The path is forgotten first, so that neither Close nor the destructor can unlink a file that
    // belongs to the parent.
    path_.clear();
    if (header_ != nullptr) munmap(header_, size_);
    header_ = nullptr;
  }
  const std::string& path() const { return path_; }
  ChannelHeader* header() const { return header_; }
  unsigned char* data() const { return DataArea(header_); }
  // The bytes of the data area that the reply fills, bounded by the size mapped here: the header
  // is shared with the bridge, where the DLL's own code could overwrite it.
  uint32_t DataBytes(const ChannelHeader& reply) const { return std::min(reply.dataBytes, capacity_); }

  // Makes the call set up in the header and waits for its reply. Throws HostError when the
  // bridge ends, the call crashes or does not come back in `seconds` (0: no limit). The stack
  // left unbalanced is thrown too, after `keep` has taken the results.
  template <class Keep>
  void Call(BridgeProcess& process, uint32_t operation, const std::string& what, double seconds, Keep keep) {
    // The caller fills the arguments and data area beforehand, and they must be complete by the
    // time the request number is stored, as the bridge may start reading at that moment. Only one
    // call may be under way on a channel.
    ChannelHeader* h = header_;
    h->operation = operation;
    h->status = StatusOk;
    // Numbers go on counting when Reconnect makes a new file, whose reply starts at 0. A call
    // given up on also uses up its number: if call 5 times out, its late reply of 5 does not pass
    // for the answer to call 6.
    uint32_t number = ++sequence_;
    h->request.store(number, std::memory_order_seq_cst);
    // The bridge raises its flag and then reads the request again, in the opposite order to this
    // store and load, so either it sees the new number or this side sees the flag and wakes it.
    if (h->bridgeSleeping.load(std::memory_order_seq_cst) != 0) {
      syscall(SYS_futex, &h->request, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
    auto start = std::chrono::steady_clock::now();
    bool done = false;
    // Short calls, such as an audio block, usually return within these rounds and so avoid the
    // cost of a sleep and a wake-up in the kernel.
    for (int i = 0; i < SpinRounds + YieldRounds; ++i) {
      if (h->reply.load(std::memory_order_acquire) == number) {
        done = true;
        break;
      }
      if (i < SpinRounds) {
        _mm_pause();
      } else {
        sched_yield();
      }
    }
    while (!done) {
      h->hostSleeping.store(1, std::memory_order_seq_cst);
      uint32_t seen = h->reply.load(std::memory_order_seq_cst);
      // The kernel compares the reply with `seen` once more and returns at once if it has changed,
      // so a reply raised just before the wait is not slept through.
      if (seen != number) {
        // The wait ends after 50 ms even without a wake-up, since a bridge that dies wakes nobody.
        // Each turn then checks the process and the time limit.
        timespec step{0, 50 * 1000 * 1000};
        syscall(SYS_futex, &h->reply, FUTEX_WAIT, seen, &step, nullptr, 0);
      }
      h->hostSleeping.store(0, std::memory_order_seq_cst);
      // The reply is looked at before the process: one that has been raised counts even if the
      // bridge has ended since.
      if (h->reply.load(std::memory_order_acquire) == number) break;
      if (process.Ended()) throw HostError("the bridge ended during " + what + ": " + process.Ending());
      if (seconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", seconds);
        throw HostError(what + " did not finish within " + std::string(limit) + " s");
      }
    }
    // The bridge's exception filter put the code and address in the first two arguments. The
    // results are not valid here, so `keep` is not called, nor is it after a failure.
    if (h->status == StatusCrashed) {
      throw HostError("the machine crashed in " + what + " (" + ExceptionName(static_cast<uint32_t>(h->arguments[0])) +
                      " at " + Hex(static_cast<uint32_t>(h->arguments[1])) + ")");
    }
    if (h->status == StatusFailed) {
      throw HostError("the bridge cannot do " + what + ": " +
                      std::string(reinterpret_cast<const char*>(data()), DataBytes(*h)));
    }
    keep(*h);
    if (h->status == StatusUnbalanced) {
      // The sign tells the direction and the text gives the size: -4 reads as unbalanced by 4
      // bytes, with fewer arguments removed.
      int delta = h->stackDelta;
      throw HostError(what + " left the stack unbalanced by " + std::to_string(delta < 0 ? -delta : delta) +
                      " bytes (" + (delta > 0 ? "it removed more" : "it removed fewer") +
                      " arguments than the host's thiscall convention has the callee remove)");
    }
  }
  template <class Keep>
  void Call(BridgeProcess& process, uint32_t operation, double seconds, Keep keep) {
    Call(process, operation, OperationName(operation), seconds, keep);
  }

 private:
  ChannelHeader* header_ = nullptr;
  std::size_t size_ = 0;
  uint32_t capacity_ = 0;
  std::string path_;
  uint32_t sequence_ = 0;
};

void Nothing(ChannelHeader&) {}

// Gives the bridge a full path. realpath fails for a file that does not exist; the path is then
// joined to the current folder, so that the failure to load is reported by the bridge under a full
// name.
std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + path : path;
}

class BridgedLibrary;

// One machine in the bridge, driven through its own channel. Nothing here locks, so the calls on
// one machine must not overlap. The value block is kept as a local copy and sent only when needed.
class BridgedMachine final : public HostedMachine {
 public:
  BridgedMachine(const BridgedLibrary& library, std::shared_ptr<BridgeProcess> process, std::unique_ptr<Channel> channel,
                 std::vector<unsigned char> values);
  ~BridgedMachine() override {
    try {
      Destroy();
    } catch (const HostError&) {
    }
  }
  void Initialize(uint32_t hostValue) override {
    Prepare();
    channel_->header()->arguments[0] = static_cast<int32_t>(hostValue);
    Call(OperationInitialize);
  }
  // Changes only the local copy; the bridge gets it with the next call that goes through Prepare
  // or ApplyParameters. A two-byte field is stored low byte first: raw 0x1234 becomes 0x34, then
  // 0x12. An index or offset out of range throws from `at`.
  void WriteField(int parameterIndex, uint32_t raw) override {
    const ParameterField& field = library_.fields().at(parameterIndex);
    values_.at(field.offset) = static_cast<uint8_t>(raw);
    if (field.width == 2) values_.at(field.offset + 1) = static_cast<uint8_t>(raw >> 8);
    valuesWritten_ = true;
  }
  void ApplyParameters() override {
    Live();
    // The operation carries the value block itself and the bridge writes it before the call, so
    // Prepare, which could send the same block in a call of its own, is not used.
    SendValues();
    Call(OperationApplyParameters);
  }
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override {
    // This has to come before the samples are copied in: sending the value block uses the same
    // data area and would overwrite them.
    Prepare();
    if (count > static_cast<int32_t>(MaximumBlockSamples)) {
      throw HostError("a block of " + std::to_string(count) + " samples is more than the bridge carries (" +
                      std::to_string(MaximumBlockSamples) + ")");
    }
    ChannelHeader* h = channel_->header();
    // A count of zero or less carries no samples, but still reaches the machine as it was given.
    std::size_t bytes = count > 0 ? static_cast<std::size_t>(count) * sizeof(float) : 0;
    if (bytes > 0) std::memcpy(channel_->data(), samples, bytes);
    h->arguments[0] = count;
    h->arguments[1] = mode;
    h->dataBytes = static_cast<uint32_t>(bytes);
    bool written = false;
    Call(OperationProcessBlock, [&](ChannelHeader& reply) {
      // The samples are copied back whatever the machine returned, and also when it left the stack
      // unbalanced, as that is thrown only after this has run.
      if (bytes > 0) std::memcpy(samples, channel_->data(), bytes);
      written = reply.result != 0;
    });
    return written;
  }
  void RunCommand(int32_t commandIndex) override {
    Prepare();
    channel_->header()->arguments[0] = commandIndex;
    Call(OperationRunCommand);
  }
  int64_t CallHostHook(HostHook entry, const std::array<uint32_t, 4>& arguments) override {
    Prepare();
    ChannelHeader* h = channel_->header();
    h->arguments[0] = entry;
    for (int i = 0; i < 4; ++i) h->arguments[1 + i] = static_cast<int32_t>(arguments[i]);
    uint32_t result = 0;
    Call(OperationHostHook, HookName(entry), [&](ChannelHeader& reply) { result = reply.result; });
    // This hook's result is signed and the others' are not: 0xffffffff becomes -1 here and
    // 4294967295 below.
    if (entry == HookM) return static_cast<int32_t>(result);
    return result;
  }
  void SetSamplesPerTick(int32_t samplesPerTick) override {
    Live();
    channel_->header()->arguments[0] = samplesPerTick;
    Call(OperationSetSamplesPerTick);
  }
  void Destroy() override {
    // Destroying twice does nothing: the channel is the sign of a living machine, and each path
    // below releases it.
    if (!channel_) return;
    if (process_->Ended()) {
      channel_.reset();
      return;
    }
    try {
      Call(OperationDestroy);
    } catch (...) {
      // The channel goes even when the call failed, so that the destructor does not try a second
      // time on a machine in an unknown state.
      channel_.reset();
      throw;
    }
    channel_.reset();
  }
  const std::vector<std::string>& messages() const override { return messages_; }

 private:
  const char* CallParameterText(int32_t parameterIndex, int32_t value) override;

  void Live() const {
    if (!channel_) throw HostError("the machine is already destroyed");
  }
  // Before a call that may read the value block: the fields the host wrote since the last.
  void Prepare() {
    Live();
    if (valuesWritten_) {
      SendValues();
      Call(OperationSetValueBlock);
    }
  }
  void SendValues() {
    std::memcpy(channel_->data(), values_.data(), values_.size());
    channel_->header()->dataBytes = static_cast<uint32_t>(values_.size());
    valuesWritten_ = false;
  }
  template <class Keep>
  void Call(uint32_t operation, const std::string& what, Keep keep) {
    channel_->Call(*process_, operation, what, 0, [&](ChannelHeader& reply) {
      const unsigned char* area = MessageArea(&reply);
      const uint32_t bytes = std::min(reply.messageBytes, MessageAreaSize);
      uint32_t at = 0;
      // The texts lie end to end, each closed by a zero: "ab" and "c" take 5 bytes and start at 0
      // and 3. The count and the size come from shared memory, so the loop stops at whichever ends
      // first and strnlen does not look past the area.
      for (uint32_t i = 0; i < reply.messageCount && at < bytes; ++i) {
        std::string text(reinterpret_cast<const char*>(area + at), strnlen(reinterpret_cast<const char*>(area + at), bytes - at));
        at += static_cast<uint32_t>(text.size()) + 1;
        messages_.push_back(std::move(text));
      }
      keep(reply);
    });
  }
  template <class Keep>
  void Call(uint32_t operation, Keep keep) {
    Call(operation, OperationName(operation), keep);
  }
  void Call(uint32_t operation) { Call(operation, Nothing); }

  // Shared with the library. Once the library has stopped the bridge, this still answers Ended,
  // and Destroy then makes no call.
  std::shared_ptr<BridgeProcess> process_;
  std::unique_ptr<Channel> channel_;
  std::vector<unsigned char> values_;
  bool valuesWritten_ = false;
  std::vector<std::string> messages_;
};

// The DLL as a whole: owns the library channel and the local copy of the descriptor, and starts
// and stops the bridge. Its methods may be called from several threads, as each call holds
// `mutex_` from filling the request to taking the results.
class BridgedLibrary final : public PluginLibrary {
 public:
  static std::unique_ptr<BridgedLibrary> Start(const std::string& path, const BridgeOptions& options,
                                               std::string* error) {
    std::unique_ptr<BridgedLibrary> library(new BridgedLibrary());
    library->path_ = path;
    library->options_ = options;
    // On failure the library is destroyed on return, which also stops a bridge that had already
    // started.
    if (!library->Connect(error)) return nullptr;
    return library;
  }
  ~BridgedLibrary() override {
    if (process_ && !process_->Ended()) {
      try {
        // Asks the bridge to quit, with a limit of 2 s in case it is stuck in the DLL. A failure
        // is ignored, because Stop ends the process in any case.
        channel_.Call(*process_, OperationQuit, 2.0, Nothing);
      } catch (const HostError&) {
      }
    }
    if (process_) process_->Stop();
  }

  bool bridged() const override { return true; }

  bool GetInfoGivesSameDescriptor() const override {
    bool same = false;
    LibraryCall(OperationGetInfoAgain, [&](ChannelHeader& reply) { same = reply.result != 0; });
    return same;
  }

  // Makes the machine's channel here and passes its path through the library channel. Gives null
  // when the plug-in's CreateMachine does, and throws when the bridge fails.
  std::unique_ptr<HostedMachine> NewMachine(int32_t samplesPerTick) const override {
    auto channel = std::make_unique<Channel>();
    std::string error;
    if (!channel->Create(MachineDataSize, &error)) throw HostError(error);
    // Held until the end, because the path, the arguments and the returned value block all use the
    // library's one channel.
    std::lock_guard<std::mutex> lock(mutex_);
    ChannelHeader* h = channel_.header();
    std::memcpy(channel_.data(), channel->path().data(), channel->path().size());
    h->dataBytes = static_cast<uint32_t>(channel->path().size());
    h->arguments[0] = samplesPerTick;
    h->arguments[1] = valueBlockSize_;
    bool created = false;
    std::vector<unsigned char> values(static_cast<std::size_t>(valueBlockSize_));
    channel_.Call(*process_, OperationCreateMachine, 0, [&](ChannelHeader& reply) {
      created = reply.result != 0;
      // The block starts as the machine's own defaults. The size is bounded by the local copy, and
      // bytes that the bridge did not send stay zero.
      std::memcpy(values.data(), channel_.data(), std::min<std::size_t>(reply.dataBytes, values.size()));
    });
    if (!created) return nullptr;
    // The bridge has mapped the file by now. When no machine was created, the channel's destructor
    // removes the name instead.
    channel->Unlink();
    return std::unique_ptr<HostedMachine>(new BridgedMachine(*this, process_, std::move(channel), std::move(values)));
  }

  // For a child process after a fork: lets go of the parent's bridge without disturbing it and
  // starts a new one for the same DLL. Both must be disowned before Connect, which would otherwise
  // overwrite a channel still mapped and replace a process still held.
  void Reconnect() override {
    process_->Disown();
    channel_.Disown();
    process_.reset();
    std::string error;
    if (!Connect(&error)) throw HostError(error);
  }

  bool AttachRemoteProbe(std::string* error) const override {
    bool attached = false;
    LibraryCall(OperationAttachProbe, [&](ChannelHeader& reply) {
      attached = reply.result != 0;
      if (!attached) {
        *error = path_ + ": " + std::string(reinterpret_cast<const char*>(channel_.data()), channel_.DataBytes(reply));
      }
    });
    return attached;
  }
  void ArmRemoteProbe(long refuseFrom) const override {
    // Locked here rather than through LibraryCall, because the argument has to be written under
    // the same lock as the call that sends it.
    std::lock_guard<std::mutex> lock(mutex_);
    channel_.header()->arguments[0] = static_cast<int32_t>(refuseFrom);
    channel_.Call(*process_, OperationArmProbe, 0, Nothing);
  }
  AllocationCounts DisarmRemoteProbe() const override {
    AllocationCounts counts{0, 0};
    LibraryCall(OperationDisarmProbe, [&](ChannelHeader& reply) {
      counts = {reply.arguments[0], reply.arguments[1]};
    });
    return counts;
  }

  // The host's view of valueText: the 16 bytes at the text that ParameterText returned last.
  const char* MirrorText(const ChannelHeader& reply, bool returned) const {
    std::lock_guard<std::mutex> lock(mirrorMutex_);
    // A reply without a text leaves the mirror as it was. All machines of the library share this
    // one buffer, so a returned pointer shows the newest text, not necessarily the one it was
    // returned for.
    if (reply.dataBytes == ValueTextBytes) std::memcpy(mirror_, DataArea(const_cast<ChannelHeader*>(&reply)), ValueTextBytes);
    return returned ? mirror_ : nullptr;
  }

 private:
  BridgedLibrary() = default;

  template <class Keep>
  void LibraryCall(uint32_t operation, Keep keep) const {
    std::lock_guard<std::mutex> lock(mutex_);
    channel_.header()->dataBytes = 0;
    channel_.Call(*process_, operation, 0, keep);
  }

  // Starts the bridge and loads the DLL, at first and again from Reconnect. The channel must exist
  // before the spawn, as its path is the bridge's argument, and `process_` before the first call,
  // which watches it for an early end.
  bool Connect(std::string* error) {
    std::string wine = options_.wine.empty() ? FindWine() : options_.wine;
    if (wine.empty()) {
      *error = "cannot run " + path_ + ": wine is not installed (the bridge to Windows DLLs needs 32-bit wine: "
               "Debian packages wine and wine32:i386)";
      return false;
    }
    if (access(options_.bridgePath.c_str(), R_OK) != 0) {
      *error = "cannot run " + path_ + ": the bridge " + options_.bridgePath + " is missing";
      return false;
    }
    if (!channel_.Create(LibraryDataSize, error)) return false;
    int input[2];
    // The pipe is the bridge's lifeline: it ends when its input does. Close-on-exec keeps the
    // write end out of other children started by exec, which would otherwise hold the bridge open
    // after this process is gone.
    if (pipe2(input, O_CLOEXEC) != 0) {
      *error = std::string("cannot start the bridge: ") + std::strerror(errno);
      return false;
    }
    char errorsPattern[] = "/tmp/yorl-bridge-errors-XXXXXX";
    int errors = mkostemp(errorsPattern, O_CLOEXEC);
    // Unlinked at once, the file lives on through the descriptors and needs no cleaning up.
    // Without it wine's messages are lost, but the bridge still runs.
    if (errors >= 0) unlink(errorsPattern);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so the bridge keeps its standard input while
    // the original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errors >= 0) {
      posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The bridge starts with the usual signal dispositions and mask, whatever this process has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // wine's own messages only when asked for, and no installer dialogs for a new prefix.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    auto setDefault = [&](const std::string& name, const std::string& value) {
      for (const std::string& e : environment) {
        // The comparison includes the equals sign, so that a longer name with the same beginning
        // does not count. A value that the user has set is left alone.
        if (e.compare(0, name.size() + 1, name + "=") == 0) return;
      }
      environment.push_back(name + "=" + value);
    };
    setDefault("WINEDEBUG", "-all");
    setDefault("WINEDLLOVERRIDES", "mscoree,mshtml=");
    std::vector<char*> envp;
    // The pointers are taken only after the last addition, as a growing vector would move the
    // strings they point into.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {wine, options_.bridgePath, channel_.path()};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, wine.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only the bridge reads from the pipe; this process keeps the write end alone.
    close(input[0]);
    if (spawned != 0) {
      close(input[1]);
      if (errors >= 0) close(errors);
      *error = "cannot run " + wine + ": " + std::strerror(spawned);
      return false;
    }
    process_ = std::make_shared<BridgeProcess>(pid, input[1], errors);

    std::string dll = Absolute(path_);
    ChannelHeader* h = channel_.header();
    std::memcpy(channel_.data(), dll.data(), dll.size());
    h->dataBytes = static_cast<uint32_t>(dll.size());
    std::vector<uint32_t> words;
    std::string reason;
    try {
      channel_.Call(*process_, OperationLoad, options_.loadSeconds, [&](ChannelHeader& reply) {
        std::size_t bytes = channel_.DataBytes(reply);
        // The first word is the load status; after it comes the descriptor or, on failure, a
        // reason in plain bytes. A reason of 10 bytes makes 14 in all: 3 whole words, of which
        // only the first is used, and a text of 14 - 4 = 10 bytes.
        words.resize(bytes / 4);
        std::memcpy(words.data(), channel_.data(), words.size() * 4);
        if (!words.empty() && words[0] != 0) {
          reason.assign(reinterpret_cast<const char*>(channel_.data()) + 4, bytes - 4);
        }
      });
    } catch (const HostError& failure) {
      std::string what = failure.what();
      // Matches the beginning of the text that Channel::Call throws when the process ends; the two
      // must be changed together.
      if (what.rfind("the bridge ended", 0) == 0) {
        *error = "wine cannot run the bridge for " + path_ + " (" + process_->Ending() +
                 "); it needs 32-bit wine: Debian packages wine and wine32:i386";
      } else {
        *error = path_ + ": " + what;
      }
      return false;
    }
    // The load call has been answered, so the bridge has the file open.
    channel_.Unlink();
    if (words.empty()) {
      *error = path_ + ": the bridge gave no descriptor";
      return false;
    }
    switch (words[0]) {
      case 0: break;
      case 1: *error = "cannot load " + path_ + ": " + reason; return false;
      case 2: *error = path_ + " is not a machine plug-in: it does not export GetInfo"; return false;
      case 3: *error = path_ + " is not a machine plug-in: it does not export CreateMachine"; return false;
      default: *error = path_ + ": GetInfo returned no descriptor"; return false;
    }
    if (!ReadDescriptor(words, error)) return false;
    return TakeDescriptor(&descriptor_copy_, error);
  }

  // The descriptor's copy, laid out as in the plug-in, its references to copies kept here.
  bool ReadDescriptor(const std::vector<uint32_t>& words, std::string* error) {
    // Word 0 is the load status, already dealt with.
    std::size_t at = 1;
    bool ok = true;
    auto word = [&]() -> uint32_t {
      // Reading past the end gives 0 and clears `ok`, so the steps below can run on without a
      // check each, and the result is judged once at the end.
      if (at >= words.size()) {
        ok = false;
        return 0;
      }
      return words[at++];
    };
    auto text = [&]() -> const char* {
      uint32_t state = word();
      uint32_t length = word();
      if (!ok || state == 0) return nullptr;
      // Texts are padded to whole words: a length of 5 takes (5 + 3) / 4 = 2 words. The length
      // word is there even for a null text and is read before the state is tested, to keep the
      // position right.
      std::size_t wordsLong = (length + 3) / 4;
      if (length > TextLimit || at + wordsLong > words.size()) {
        ok = false;
        return nullptr;
      }
      texts_.emplace_back(reinterpret_cast<const char*>(words.data() + at), length);
      at += wordsLong;
      return texts_.back().c_str();
    };
    // On a second Connect this frees what the earlier descriptor pointed to.
    texts_.clear();
    parameters_.clear();
    list_.clear();
    word();  // the descriptor's address in the bridge
    uint32_t raw[14];
    // All 14 words are taken to reach the texts, though not all are used: the addresses of texts
    // mean nothing in this process.
    for (uint32_t& r : raw) r = word();
    MachineDescriptor& d = descriptor_copy_;
    d = MachineDescriptor{};
    d.kind = static_cast<int32_t>(raw[0]);
    d.interfaceVersion = static_cast<int32_t>(raw[1]);
    d.reservedA = raw[2];
    d.reservedB = raw[3];
    d.reservedC = raw[4];
    d.parameterCount = static_cast<int32_t>(raw[5]);
    d.reservedD = raw[6];
    d.extraCount = static_cast<int32_t>(raw[8]);
    d.extraList = reinterpret_cast<const void*>(static_cast<uintptr_t>(raw[9]));  // never read here
    d.name = text();
    d.shortName = text();
    d.author = text();
    d.commands = text();
    // Each parameter takes at least a word, so a larger count is a descriptor cut short.
    uint32_t count = word();
    if (count > words.size() - at) {
      count = 0;
      ok = false;
    }
    parameters_.resize(count);
    for (uint32_t i = 0; ok && i < count; ++i) {
      if (word() == 0) {
        // A null entry keeps its place, so that later parameters keep their index.
        list_.push_back(nullptr);
        continue;
      }
      ParameterDescriptor& p = parameters_[i];
      uint32_t f[8];
      // The second and third words are only passed over; the name and description follow as texts.
      for (uint32_t& v : f) v = word();
      p.type = static_cast<int32_t>(f[0]);
      p.minValue = static_cast<int32_t>(f[3]);
      p.maxValue = static_cast<int32_t>(f[4]);
      p.noValue = static_cast<int32_t>(f[5]);
      p.flags = f[6];
      p.defaultValue = static_cast<int32_t>(f[7]);
      p.name = text();
      p.description = text();
      list_.push_back(&p);
    }
    if (!ok) {
      *error = path_ + ": the bridge gave a descriptor cut short";
      return false;
    }
    list_.push_back(nullptr);  // so that an empty list still has an address
    // Taken after the last push_back, which may move the list. The bridge's own address serves
    // only to tell a null list from an empty one.
    d.parameters = raw[7] == 0 ? nullptr : list_.data();
    return true;
  }

  BridgeOptions options_;
  std::shared_ptr<BridgeProcess> process_;
  mutable Channel channel_;
  mutable std::mutex mutex_;
  mutable std::mutex mirrorMutex_;
  // One byte longer than the text and never written at its end, so the text is terminated even
  // when all its bytes are in use.
  mutable char mirror_[ValueTextBytes + 1] = {};
  MachineDescriptor descriptor_copy_{};
  // Deques, here and for the texts, keep their elements in place as they grow, so that pointers
  // into them stay valid while the descriptor is read.
  std::deque<ParameterDescriptor> parameters_;
  std::vector<const ParameterDescriptor*> list_;
  std::deque<std::string> texts_;
};

BridgedMachine::BridgedMachine(const BridgedLibrary& library, std::shared_ptr<BridgeProcess> process,
                               std::unique_ptr<Channel> channel, std::vector<unsigned char> values)
    : HostedMachine(library), process_(std::move(process)), channel_(std::move(channel)), values_(std::move(values)) {}

const char* BridgedMachine::CallParameterText(int32_t parameterIndex, int32_t value) {
  // Sends pending fields first, because the text may depend on the value block and this also uses
  // the channel's arguments and data area.
  Prepare();
  ChannelHeader* h = channel_->header();
  h->arguments[0] = parameterIndex;
  h->arguments[1] = value;
  const char* text = nullptr;
  Call(OperationParameterText, [&](ChannelHeader& reply) {
    // The cast holds because BridgedLibrary::NewMachine is what creates these machines.
    text = static_cast<const BridgedLibrary&>(library_).MirrorText(reply, reply.result != 0);
  });
  return text;
}

}  // namespace

// Searches PATH as a shell would and gives the first regular, executable file named wine, or an
// empty string.
std::string FindWine() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // The bound includes the size itself, so that an empty last element counts: "/usr/bin:" has 9
  // characters, and the second turn starts at 9 and tries "./wine".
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

std::unique_ptr<PluginLibrary> OpenBridged(const std::string& path, const BridgeOptions& options, std::string* error) {
  return BridgedLibrary::Start(path, options, error);
}

}  // namespace yorl::host

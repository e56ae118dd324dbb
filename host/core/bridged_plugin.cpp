// The two proxies: BridgedLibrary and BridgedMachine turn the host's calls into calls on their
// channels (host/bridge_channel.h) and the replies back into results.
#include "host/core/bridged_plugin.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/core/bridge_channel.h"
#include "host/wire/descriptor_codec.h"

namespace yorl::host {
namespace {

using namespace yorl::wire;

// realpath works only for a path that exists. When it fails, an absolute path is kept as given and
// a relative one is put after the working directory: a missing "a.dll" in /home/x becomes
// "/home/x/a.dll". If getcwd fails too, the path comes back unchanged.
std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + path : path;
}

// The host's view of the plug-in's one text buffer, shared by its machines: the 16 bytes at the
// text that ParameterText returned last on any of them, as the bridge sends them with each reply.
class ValueTextMirror {
 public:
  // Takes over the text of a reply that carries exactly ValueTextBytes, even when the call itself
  // returned no text; other sizes leave the old text standing. The pointer given out is to text_
  // itself, so a later Take on any machine sharing the mirror changes what it shows.
  const char* Take(const ChannelHeader& reply, const unsigned char* data, bool returned) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reply.dataBytes == ValueTextBytes) std::memcpy(text_, data, ValueTextBytes);
    return returned ? text_ : nullptr;
  }

 private:
  std::mutex mutex_;
  // The extra byte is never written and stays zero, so a text that fills all of ValueTextBytes
  // still ends.
  char text_[ValueTextBytes + 1] = {};
};

// One machine in the bridge, with its own channel. Field writes collect in values_ and cost no
// round trip; the next call that may need them sends the whole block first. Requests and replies
// use the same header and data area, so a method must send pending values before it fills in its
// own request, and must take its results inside the reply callback. Once Destroy has dropped the
// channel, the calls throw HostError.
class BridgedMachine final : public HostedMachine {
 public:
  BridgedMachine(const PluginLibrary& library, std::shared_ptr<BridgeProcess> process,
                 std::shared_ptr<ValueTextMirror> mirror, std::unique_ptr<BridgeChannel> channel,
                 std::vector<unsigned char> values, double callSeconds)
      : HostedMachine(library),
        callSeconds_(callSeconds),
        process_(std::move(process)),
        mirror_(std::move(mirror)),
        channel_(std::move(channel)),
        values_(std::move(values)) {}
  ~BridgedMachine() override {
    try {
      Destroy();
    } catch (const HostError&) {
    }
  }

  void Initialize(uint32_t hostValue) override {
    // May make a whole round trip of its own through the same header, so the argument is set after
    // it.
    SendWrittenValues();
    channel_->header()->arguments[0] = static_cast<int32_t>(hostValue);
    Call(OperationInitialize);
  }
  void WriteField(int parameterIndex, uint32_t raw) override {
    // Changes just the host's copy of the block. `at` throws std::out_of_range for an index
    // without a field.
    library_.fields().at(parameterIndex).Store(values_.data(), raw);
    valuesWritten_ = true;
  }
  void ApplyParameters() override {
    RequireLive();
    // This request carries the value block itself, so it is put in whether or not anything was
    // written; SendWrittenValues would spend a second round trip on the same bytes.
    PutValues();
    Call(OperationApplyParameters);
  }
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override {
    SendWrittenValues();
    if (count > static_cast<int32_t>(MaximumBlockSamples)) {
      throw HostError("a block of " + std::to_string(count) + " samples is more than the bridge carries (" +
                      std::to_string(MaximumBlockSamples) + ")");
    }
    ChannelHeader* h = channel_->header();
    // A negative or zero count copies no samples but is still sent as it is, so the plug-in sees
    // the count the host gave.
    std::size_t bytes = count > 0 ? static_cast<std::size_t>(count) * sizeof(float) : 0;
    if (bytes > 0) std::memcpy(channel_->data(), samples, bytes);
    h->arguments[0] = count;
    h->arguments[1] = mode;
    h->dataBytes = static_cast<uint32_t>(bytes);
    bool written = false;
    Call(OperationProcessBlock, [&](ChannelHeader& reply) {
      if (bytes > 0) std::memcpy(samples, channel_->data(), bytes);
      written = reply.result != 0;
    });
    return written;
  }
  // As many ticks as the data area holds go in one round trip (wire/channel_layout.h), with a
  // value block for each tick whose values differ from the one before; a tick that no run carries
  // (a count outside 0..MaximumBlockSamples) is played on its own, as ProcessBlock would play it.
  void PlayTicks(std::span<Tick> ticks) override {
    RequireLive();
    const std::size_t valueBytes = values_.size();
    std::size_t at = 0;
    while (at < ticks.size()) {
      std::size_t n = 0;
      std::size_t blocks = 0;
      uint64_t samples = 0;
      for (; at + n < ticks.size(); ++n) {
        // Finds how many ticks, n, fit in one run, and how many value blocks they need. The layout
        // size is worked out with the candidate tick included, before it is accepted. Ticks with
        // values A, A, B need two blocks; a later A needs a third, since only neighbours are
        // compared. The range check comes first because a negative count would turn huge when
        // added to the unsigned sum.
        const Tick& tick = ticks[at + n];
        if (tick.count < 0 || tick.count > static_cast<int32_t>(MaximumBlockSamples)) break;
        const bool newBlock = n == 0 || tick.values != ticks[at + n - 1].values;
        if (TickSamplesOffset(n + 1, blocks + newBlock, valueBytes) + (samples + tick.count) * sizeof(float) >
            MachineDataSize) {
          break;
        }
        blocks += newBlock;
        samples += tick.count;
      }
      // The first tick cannot go in a run, by its count or its size. ProcessBlock plays it alone,
      // or throws if the count is above the maximum; `at` has already moved on, so the loop cannot
      // stick here.
      if (n == 0) {
        Tick& tick = ticks[at++];
        Apply(*tick.values);
        tick.written = ProcessBlock(tick.samples, tick.count, tick.mode);
        continue;
      }
      PlayRun(ticks.subspan(at, n), blocks, samples);
      at += n;
    }
  }
  void RunCommand(int32_t commandIndex) override {
    SendWrittenValues();
    channel_->header()->arguments[0] = commandIndex;
    Call(OperationRunCommand);
  }
  int64_t CallHostHook(HostHook entry, const std::array<uint32_t, 4>& arguments) override {
    SendWrittenValues();
    ChannelHeader* h = channel_->header();
    h->arguments[0] = entry;
    for (int i = 0; i < 4; ++i) h->arguments[1 + i] = static_cast<int32_t>(arguments[i]);
    uint32_t result = 0;
    const HostHookInfo* hook = FindHostHook(entry);
    Call(OperationHostHook, hook != nullptr ? hook->name : "a host hook",
         [&](ChannelHeader& reply) { result = reply.result; });
    // The reply holds 32 raw bits. For a signed hook 0xFFFFFFFF widens to -1; otherwise it stays
    // 4294967295.
    if (hook != nullptr && hook->result == HookResultSigned) return static_cast<int32_t>(result);
    return result;
  }
  void SetSamplesPerTick(int32_t samplesPerTick) override {
    RequireLive();
    channel_->header()->arguments[0] = samplesPerTick;
    Call(OperationSetSamplesPerTick);
  }
  void Destroy() override {
    if (!channel_) return;
    // The library's destructor stops the process that its machines share, so a machine may find it
    // gone. There is nobody left to call then, and dropping the channel is enough.
    if (process_->Ended()) {
      channel_.reset();
      return;
    }
    try {
      Call(OperationDestroy);
    } catch (...) {
      // The channel goes even when the call fails, so a second Destroy, such as the destructor's,
      // returns at once instead of calling again.
      channel_.reset();
      throw;
    }
    channel_.reset();
  }
  const std::vector<std::string>& messages() const override { return messages_; }
  // What the last call did to the floating-point status in the bridge.
  const probes::in_process::float_status::Observation& lastFloatStatus() const { return float_; }

 private:
  const char* CallParameterText(int32_t parameterIndex, int32_t value) override {
    SendWrittenValues();
    ChannelHeader* h = channel_->header();
    h->arguments[0] = parameterIndex;
    h->arguments[1] = value;
    const char* text = nullptr;
    Call(OperationParameterText,
         [&](ChannelHeader& reply) { text = mirror_->Take(reply, channel_->data(), reply.result != 0); });
    return text;
  }

  // One run of ticks that the data area holds, in as many round trips as the bridge needs.
  void PlayRun(std::span<Tick> ticks, std::size_t blocks, uint64_t samples) {
    const std::size_t n = ticks.size();
    const std::size_t valueBytes = values_.size();
    unsigned char* data = channel_->data();
    // The data area holds n records, then the value blocks, then all samples end to end. `blocks`
    // fixes where the samples begin, so the test for a new block here must match the one PlayTicks
    // counted with; otherwise blocks and samples would overlap.
    auto* records = reinterpret_cast<TickRecord*>(data);
    unsigned char* block = data + TickValuesOffset(n);
    float* played = reinterpret_cast<float*>(data + TickSamplesOffset(n, blocks, valueBytes));
    uint32_t number = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Tick& tick = ticks[i];
      if (i == 0 || tick.values != ticks[i - 1].values) {
        if (i > 0) {
          block += valueBytes;
          ++number;
        }
        WriteValues(*tick.values);
        std::memcpy(block, values_.data(), valueBytes);
      }
      // `number` is the index of the tick's value block: ticks with values A, A, B get 0, 0, 1.
      records[i] = {tick.count, tick.mode, number, 0};
    }
    CopyTicks(ticks, 0, n, played, true);
    // Every tick's Apply sends its block, the last one staying the host's.
    valuesWritten_ = false;
    // Each tick is two calls, Apply and then ProcessBlock, and the bridge may stop between any
    // two. With n = 3 there are 6 calls. If the first round trip reaches 3, tick 0 is finished and
    // tick 1 only applied, so tick 0 is taken back (3 / 2 = 1). The next starts from call 3, and
    // on reaching 6 gives back ticks 1 and 2.
    const uint32_t calls = static_cast<uint32_t>(2 * n);
    uint32_t made = 0;
    float* next = played;  // the samples of the first tick not yet taken back
    while (made < calls) {
      // The request is filled in anew on each round, because the reply comes back in the same
      // header.
      ChannelHeader* h = channel_->header();
      h->arguments[0] = static_cast<int32_t>(n);
      h->arguments[1] = static_cast<int32_t>(made);
      h->arguments[2] = static_cast<int32_t>(blocks);
      h->arguments[3] = static_cast<int32_t>(valueBytes);
      h->dataBytes = static_cast<uint32_t>(TickSamplesOffset(n, blocks, valueBytes) + samples * sizeof(float));
      h->callsDone.store(made);
      uint32_t now = made;
      // Bounded by `calls`, so the indexes taken from the count below stay within the ticks and
      // records whatever the shared header says.
      Call(OperationPlayTicks, [&](ChannelHeader& reply) { now = std::min(reply.result, calls); });
      // Without progress the loop would send the same request forever.
      if (now <= made) throw HostError("the bridge made no call of the ticks it was given");
      // The ticks whose ProcessBlock this round trip made.
      for (std::size_t i = made / 2; i < now / 2; ++i) ticks[i].written = records[i].written != 0;
      next = CopyTicks(ticks, made / 2, now / 2, next, false);
      made = now;
    }
  }
  // Copies the samples of ticks [first, end) into the run at `run` (or back from it), one copy for
  // each stretch of ticks whose samples follow on in the host's memory, as a render's do; gives the
  // run's place after them.
  static float* CopyTicks(std::span<Tick> ticks, std::size_t first, std::size_t end, float* run, bool in) {
    std::size_t i = first;
    while (i < end) {
      // Extends the stretch while the next tick's samples start where the last one's end. Two
      // ticks of 64 samples at p and p + 64 become one copy of 128; a tick elsewhere in memory
      // starts a new stretch. In the run itself the samples are packed without gaps either way.
      std::size_t last = i;
      std::size_t samples = static_cast<std::size_t>(ticks[i].count);
      while (last + 1 < end && ticks[last + 1].samples == ticks[last].samples + ticks[last].count) {
        ++last;
        samples += static_cast<std::size_t>(ticks[last].count);
      }
      if (in) {
        std::memcpy(run, ticks[i].samples, samples * sizeof(float));
      } else {
        std::memcpy(ticks[i].samples, run, samples * sizeof(float));
      }
      run += samples;
      i = last + 1;
    }
    return run;
  }
  void RequireLive() const {
    if (!channel_) throw HostError("the machine is already destroyed");
  }
  // Before a call that may read the value block: the fields the host wrote since the last.
  void SendWrittenValues() {
    RequireLive();
    if (valuesWritten_) {
      PutValues();
      Call(OperationSetValueBlock);
    }
  }
  // Only lays the block into the request, and overwrites the start of the data area in doing so;
  // the caller must follow it with the Call that sends it.
  void PutValues() {
    std::memcpy(channel_->data(), values_.data(), values_.size());
    channel_->header()->dataBytes = static_cast<uint32_t>(values_.size());
    valuesWritten_ = false;
  }
  // Every call also brings the texts the machine showed during it.
  template <class OnReply>
  void Call(uint32_t operation, const std::string& what, OnReply onReply) {
    channel_->Call(*process_, operation, what, callSeconds_, [&](ChannelHeader& reply) {
      // The messages stand one after another, each ended by a zero byte: "ab", zero, "c", zero is
      // 5 bytes, read at 0 and at 3. Size and count come from shared memory, so both bound the
      // loop. A last text without its zero is cut at `bytes`, and the step past it ends the loop.
      // Texts are added to messages_, which no call here empties.
      const unsigned char* area = MessageArea(&reply);
      const uint32_t bytes = std::min(reply.messageBytes, MessageAreaSize);
      uint32_t at = 0;
      for (uint32_t i = 0; i < reply.messageCount && at < bytes; ++i) {
        const char* start = reinterpret_cast<const char*>(area + at);
        std::string text(start, strnlen(start, bytes - at));
        at += static_cast<uint32_t>(text.size()) + 1;
        messages_.push_back(std::move(text));
      }
      // Kept before onReply runs, so it describes this call even if onReply throws.
      float_ = {reply.floatStatus[0], reply.floatStatus[1], reply.floatStatus[2], reply.floatStatus[3],
                reply.floatStatus[4]};
      onReply(reply);
    });
  }
  template <class OnReply>
  void Call(uint32_t operation, OnReply onReply) {
    Call(operation, BridgeChannel::OperationName(operation), onReply);
  }
  void Call(uint32_t operation) { Call(operation, IgnoreReply); }

  double callSeconds_;
  std::shared_ptr<BridgeProcess> process_;
  std::shared_ptr<ValueTextMirror> mirror_;
  // Null once the machine is destroyed; RequireLive tests this.
  std::unique_ptr<BridgeChannel> channel_;
  // The host's copy of the whole value block, starting from the bytes the bridge gave when it made
  // the machine.
  std::vector<unsigned char> values_;
  // Set when values_ may hold fields the bridge has not been sent.
  bool valuesWritten_ = false;
  std::vector<std::string> messages_;
  probes::in_process::float_status::Observation float_;
};

// Owns the bridge process and the channel for calls on the library as a whole; machines get
// channels of their own but share the process and the text mirror. Every use of channel_ after
// loading goes through mutex_, from filling in the request to taking the reply, because a second
// caller would overwrite both.
class BridgedLibrary final : public PluginLibrary,
                             public RemoteAllocationProbe,
                             public RemoteCallProbe,
                             public RemoteFloatStatus,
                             public ForkReconnect {
 public:
  static std::unique_ptr<BridgedLibrary> Start(const std::string& path, const BridgeOptions& options,
                                               std::string* error) {
    // The constructor is private, which make_unique cannot reach. If Connect fails, the destructor
    // ends whatever bridge it had started.
    std::unique_ptr<BridgedLibrary> library(new BridgedLibrary());
    library->path_ = path;
    library->options_ = options;
    if (!library->Connect(error)) return nullptr;
    return library;
  }
  ~BridgedLibrary() override {
    // A live bridge gets two seconds to answer the request to quit; a failure is swallowed, since
    // a destructor must not throw. Stop follows in either case and sees to it that the process is
    // gone. process_ is null if Connect failed before the start.
    if (process_ && !process_->Ended()) {
      try {
        channel_.Call(*process_, OperationQuit, 2.0, IgnoreReply);
      } catch (const HostError&) {
      }
    }
    if (process_) process_->Stop();
  }

  bool GetInfoGivesSameDescriptor() override {
    bool same = false;
    LibraryCall(OperationGetInfoAgain, [&](ChannelHeader& reply) { same = reply.result != 0; });
    return same;
  }

  std::unique_ptr<HostedMachine> NewMachine(int32_t samplesPerTick) override {
    auto channel = std::make_unique<BridgeChannel>();
    std::string error;
    if (!channel->Create(MachineDataSize, &error)) throw HostError(error);
    // Takes the lock itself rather than using LibraryCall, which would clear dataBytes and so lose
    // the length of the path. The path is sent without an ending zero; dataBytes alone says where
    // it stops.
    std::lock_guard<std::mutex> lock(mutex_);
    ChannelHeader* h = channel_.header();
    std::memcpy(channel_.data(), channel->path().data(), channel->path().size());
    h->dataBytes = static_cast<uint32_t>(channel->path().size());
    h->arguments[0] = samplesPerTick;
    h->arguments[1] = valueBlockSize_;
    bool created = false;
    // Starts as zeros, so any bytes the reply does not bring stay zero; the copy is bounded by
    // both the reply and the block.
    std::vector<unsigned char> values(static_cast<std::size_t>(valueBlockSize_));
    channel_.Call(*process_, OperationCreateMachine, options_.callSeconds, [&](ChannelHeader& reply) {
      created = reply.result != 0;
      std::memcpy(values.data(), channel_.data(), std::min<std::size_t>(channel_.DataBytes(reply), values.size()));
    });
    if (!created) return nullptr;
    // The bridge opens the machine's channel by name during the call above, so the name may go
    // only after that has succeeded.
    channel->Unlink();
    return std::make_unique<BridgedMachine>(*this, process_, mirror_, std::move(channel), std::move(values),
                                            options_.callSeconds);
  }

  void Reconnect() override {
    // Lets go of the parent's process and mapping before Connect makes new ones. Machines made
    // before the fork still share the old BridgeProcess, which now reports itself ended, so
    // destroying them makes no call to the parent's bridge.
    process_->Disown();
    channel_.Disown();
    process_.reset();
    std::string error;
    if (!Connect(&error)) throw HostError(error);
  }

  bool Attach(std::string* error) override {
    bool attached = false;
    LibraryCall(OperationAttachProbe, [&](ChannelHeader& reply) {
      attached = reply.result != 0;
      if (!attached) {
        *error = path_ + ": " + std::string(reinterpret_cast<const char*>(channel_.data()), channel_.DataBytes(reply));
      }
    });
    return attached;
  }
  void Arm(long refuseFrom) override {
    // Locked here rather than in LibraryCall so that setting the argument and making the call are
    // one step for other threads.
    std::lock_guard<std::mutex> lock(mutex_);
    channel_.header()->arguments[0] = static_cast<int32_t>(refuseFrom);
    channel_.Call(*process_, OperationArmProbe, options_.callSeconds, IgnoreReply);
  }
  probes::in_process::allocation::Counts Disarm() override {
    probes::in_process::allocation::Counts counts{0, 0};
    LibraryCall(OperationDisarmProbe, [&](ChannelHeader& reply) { counts = {reply.arguments[0], reply.arguments[1]}; });
    return counts;
  }

  bool AttachCalls(std::string* error) override {
    bool attached = false;
    LibraryCall(OperationAttachCallProbe, [&](ChannelHeader& reply) {
      attached = reply.result != 0;
      if (!attached) {
        *error = path_ + ": " + std::string(reinterpret_cast<const char*>(channel_.data()), channel_.DataBytes(reply));
      }
    });
    return attached;
  }
  void ArmCalls() override { LibraryCall(OperationArmCallProbe, IgnoreReply); }
  std::vector<probes::in_process::calls::Called> DisarmCalls() override {
    std::vector<probes::in_process::calls::Called> called;
    LibraryCall(OperationDisarmCallProbe, [&](ChannelHeader& reply) {
      std::string lines(reinterpret_cast<const char*>(channel_.data()), channel_.DataBytes(reply));
      // Each line is a count, a space and a name: "12 Foo" gives {"Foo", 12}, as atol stops at the
      // space. Lines without a space are passed over, and the last line needs no newline.
      for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(start, end - start);
        std::size_t space = line.find(' ');
        if (space != std::string::npos) called.push_back({line.substr(space + 1), std::atol(line.c_str())});
        start = end + 1;
      }
    });
    return called;
  }

  probes::in_process::float_status::Observation LastCall(const HostedMachine& machine) override {
    // The cast is unchecked: the machine must be one that a bridged library made.
    return static_cast<const BridgedMachine&>(machine).lastFloatStatus();
  }

 protected:
  void* FindExtension(ExtensionId id) override {
    // Each interface is a separate base with its own address in the object, so the cast to it must
    // come before the pointer becomes void*; the receiver can then cast back to that same
    // interface.
    switch (id) {
      case ExtensionId::RemoteCallProbe: return static_cast<RemoteCallProbe*>(this);
      case ExtensionId::RemoteFloatStatus: return static_cast<RemoteFloatStatus*>(this);
      case ExtensionId::RemoteAllocationProbe: return static_cast<RemoteAllocationProbe*>(this);
      case ExtensionId::ForkReconnect: return static_cast<ForkReconnect*>(this);
      case ExtensionId::WindowsModule: break;
    }
    return nullptr;
  }

 private:
  BridgedLibrary() = default;

  // A call on the library's channel without data, one at a time.
  template <class OnReply>
  void LibraryCall(uint32_t operation, OnReply onReply) {
    // The lock is held while onReply runs, so that it can read the data area undisturbed. mutex_
    // is not recursive: onReply must not make another library call.
    std::lock_guard<std::mutex> lock(mutex_);
    // Request and reply share this field, so the length of the last reply would otherwise pass for
    // data of this request.
    channel_.header()->dataBytes = 0;
    channel_.Call(*process_, operation, options_.callSeconds, onReply);
  }

  bool Connect(std::string* error) {
    std::string wine = options_.wine.empty() ? FindWine() : options_.wine;
    if (wine.empty()) {
      *error = "cannot run " + path_ + ": " + WineMissingReason();
      return false;
    }
    if (access(options_.bridgePath.c_str(), R_OK) != 0) {
      *error = "cannot run " + path_ + ": the bridge " + options_.bridgePath + " is missing";
      return false;
    }
    // Comes before the start because the bridge is given the channel's path as its argument.
    if (!channel_.Create(LibraryDataSize, error)) return false;
    process_ = BridgeProcess::Start(wine, options_.bridgePath, channel_.path(), error);
    if (!process_) return false;

    std::string dll = Absolute(path_);
    ChannelHeader* h = channel_.header();
    std::memcpy(channel_.data(), dll.data(), dll.size());
    h->dataBytes = static_cast<uint32_t>(dll.size());
    std::vector<uint32_t> words;
    std::string reason;
    try {
      channel_.Call(*process_, OperationLoad, options_.loadSeconds, options_.startupSeconds, [&](ChannelHeader& reply) {
        // The first word is the load status. After Loaded, the remaining words are the descriptor;
        // after any other status, the remaining bytes are a reason in text. That text is taken
        // from the bytes, not the words, which round down: 10 bytes give 2 words but a reason of 6
        // characters. A non-empty `words` also means at least 4 bytes, so bytes - 4 cannot wrap.
        std::size_t bytes = channel_.DataBytes(reply);
        words.resize(bytes / 4);
        std::memcpy(words.data(), channel_.data(), words.size() * 4);
        if (!words.empty() && words[0] != static_cast<uint32_t>(LoadStatus::Loaded)) {
          reason.assign(reinterpret_cast<const char*>(channel_.data()) + 4, bytes - 4);
        }
      });
    } catch (const HostError& failure) {
      // Only a bridge that ended by itself before it ran is one that wine cannot run; one that
      // ended later, or that someone killed, ended during the call.
      if (process_->Ended() && h->bridgeStarted.load() == 0 && !process_->EndedBySignal()) {
        *error = "wine cannot run the bridge for " + path_ + " (" + process_->Ending() + "); it needs " +
                 WineInstallHint;
      } else {
        *error = path_ + ": " + failure.what();
      }
      return false;
    }
    // The bridge has answered through the channel, so it holds the file open and no longer needs
    // the name.
    channel_.Unlink();
    if (words.empty()) {
      *error = path_ + ": the bridge gave no descriptor";
      return false;
    }
    if (static_cast<LoadStatus>(words[0]) != LoadStatus::Loaded) {
      *error = LoadFailureText(static_cast<LoadStatus>(words[0]), path_, reason);
      return false;
    }
    // Skips the status word; what follows it is the descriptor.
    if (!copy_.Decode(words.data() + 1, words.size() - 1)) {
      *error = path_ + ": the bridge gave a descriptor cut short";
      return false;
    }
    // copy_ is a member, so the descriptor handed on here lives as long as the library.
    return TakeDescriptor(&copy_.descriptor(), error);
  }

  BridgeOptions options_;
  std::shared_ptr<BridgeProcess> process_;
  BridgeChannel channel_;
  std::mutex mutex_;  // one call at a time on the library's channel
  // Shared ownership, as each machine holds the mirror too.
  std::shared_ptr<ValueTextMirror> mirror_ = std::make_shared<ValueTextMirror>();
  DecodedDescriptor copy_;
};

}  // namespace

// Gives null with the reason in *error when the bridge cannot be started or the DLL does not load.
std::unique_ptr<PluginLibrary> OpenBridged(const std::string& path, const BridgeOptions& options, std::string* error) {
  return BridgedLibrary::Start(path, options, error);
}

}  // namespace yorl::host

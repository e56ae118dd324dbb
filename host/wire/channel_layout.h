// What yorl-host and yorl-bridge.exe say to each other: the layout of a channel.
//
// A channel is one file of shared memory that both sides map: a header, a message area and a data
// area. The library's channel carries the calls on the plug-in as a whole (loading, GetInfo,
// CreateMachine, the allocation and call probes); every machine has a channel of its own, served by a thread
// of its own in the bridge, so that the machines of one plug-in play side by side as they do in
// one process. A call is one request and one reply: the host fills in the operation and its
// arguments, then raises `request`; the bridge makes the call and raises `reply` to the same
// number. Either side spins for a moment and then sleeps on the
// word it waits for (a Linux futex, shared between the two processes); around a run of ticks each
// spins only as long as such waits have lately taken (RunSpin).
//
// The bridge's standard input stays open for as long as the host wants it; when it closes (the
// host ended, however it ended) the bridge ends too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame/machine_base.h"

namespace yorl::wire {

// Changes with the layout, so that a bridge from another build refuses the channel.
inline constexpr uint32_t ProtocolMagic = 0x34425259;  // "YRB4"

enum Operation : uint32_t {
  // The library's channel.
  OperationLoad = 1,       // data: the DLL's path; reply data: a LoadStatus word, then the
                           // reason (LoadFailed) or the descriptor (wire/descriptor_codec.h)
  OperationGetInfoAgain,   // result: 1 when GetInfo gives the descriptor of the first call again
  OperationCreateMachine,  // data: the new machine's channel file; arguments[0] samplesPerTick,
                           // [1] the value block's size; result: 1 when CreateMachine gave a
                           // machine; reply data: its value block as the machine set it
  OperationAttachProbe,    // result: 1, or 0 with the reason in the data
  OperationArmProbe,       // arguments[0]: the first allocation to refuse, or -1
  OperationDisarmProbe,    // arguments[0], [1]: allocations asked for, blocks given back
  OperationAttachCallProbe,  // result: 1, or 0 with the reason in the data
  OperationArmCallProbe,
  OperationDisarmCallProbe,  // reply data: a line "COUNT NAME" for each function called
  OperationQuit,
  // A machine's channel.
  OperationInitialize = 32,  // arguments[0]: the host's value
  OperationApplyParameters,  // data: the value block, as the host last wrote it
  OperationProcessBlock,     // arguments[0] count, [1] mode; data: the samples in, then out
  OperationRunCommand,       // arguments[0]: commandIndex
  OperationParameterText,    // arguments[0] index, [1] value; result: 1 when not null;
                             // data: the 16 bytes at the text last returned
  OperationHostHook,         // arguments[0] entry, [1..4] its arguments; result: its result
  OperationSetSamplesPerTick,  // arguments[0]
  OperationSetValueBlock,    // data: the value block (written before a call that reads it)
  OperationDestroy,          // the machine's deleting destructor; its thread then ends
  OperationPlayTicks,        // arguments[0]: ticks, [1]: the first of their calls to make, [2]: the
                             // value blocks, [3]: the value block's size; data: a run of ticks
                             // (below); result: the calls made, counted from the run's first;
                             // reply data: the run, played
};

// A run of ticks, played in one round trip: for each tick one of the run's value blocks is written
// and ApplyParameters called (the tick's call 2i), then ProcessBlock (call 2i + 1), as a host calls
// them one after the other. The data area holds the ticks' records, then the value blocks, then
// the ticks' samples, one tick after another. The host sets `callsDone` to the first call to make;
// the bridge counts each call made there as it goes, so that a run as a whole may take far longer
// than one call, and a crash names its call. It stops early, after a call that showed a message
// (the message area holds one call's) or left the stack unbalanced; the host then asks again from
// the next call, the data area as the bridge left it.
struct TickRecord {
  int32_t count;     // samples
  int32_t mode;
  uint32_t values;   // the value block written before ApplyParameters, by its number in the run
  uint32_t written;  // set by the bridge: what ProcessBlock returned
};
static_assert(sizeof(TickRecord) == 16);
static_assert(offsetof(TickRecord, count) == 0 && offsetof(TickRecord, mode) == 4 &&
              offsetof(TickRecord, values) == 8 && offsetof(TickRecord, written) == 12);

// Where the parts of a run of `ticks` ticks with `blocks` value blocks begin in the data area.
inline constexpr uint64_t TickValuesOffset(uint64_t ticks) { return ticks * sizeof(TickRecord); }
inline constexpr uint64_t TickSamplesOffset(uint64_t ticks, uint64_t blocks, uint64_t valueBytes) {
  return TickValuesOffset(ticks) + blocks * valueBytes;
}
// The call of a run that `call` counts: ApplyParameters or ProcessBlock.
inline constexpr uint32_t TickCallOperation(uint32_t call) {
  return call % 2 == 0 ? OperationApplyParameters : OperationProcessBlock;
}

enum Status : uint32_t {
  StatusOk = 0,
  StatusFailed,    // the bridge could not do it; the data holds the reason
  StatusCrashed,   // the plug-in raised an exception: arguments[0] its code, [1] its address
  StatusUnbalanced,  // the call left the stack unbalanced by `stackDelta` bytes
};

inline constexpr uint32_t ChannelHeaderSize = 4096;
inline constexpr uint32_t MessageAreaSize = 65536;  // texts shown through ShowMessage in one call
inline constexpr uint32_t LibraryDataSize = 1u << 20;
inline constexpr uint32_t MaximumBlockSamples = 1u << 20;
inline constexpr uint32_t MachineDataSize = MaximumBlockSamples * 4;
inline constexpr uint32_t ValueTextBytes = ValueTextSize;  // the plug-in's valueText

// How loading went: the first word of the reply to OperationLoad.
enum class LoadStatus : uint32_t {
  Loaded = 0,       // the descriptor follows
  LoadFailed,       // the DLL did not load; the reason follows, as text
  NoGetInfo,        // it exports no GetInfo
  NoCreateMachine,  // it exports no CreateMachine
  NoDescriptor,     // GetInfo returned null
};

// At the start of every channel file; the data area follows the message area.
struct ChannelHeader {
  uint32_t magic;
  std::atomic<uint32_t> request;
  std::atomic<uint32_t> reply;
  std::atomic<uint32_t> hostSleeping;    // the host waits on `reply` in the kernel
  std::atomic<uint32_t> bridgeSleeping;  // the bridge waits on `request` in the kernel
  uint32_t operation;
  int32_t arguments[6];
  uint32_t status;
  uint32_t result;
  int32_t stackDelta;
  uint32_t dataBytes;      // of the request's data, then of the reply's
  uint32_t messageCount;   // zero-terminated texts in the message area, shown during the call
  uint32_t messageBytes;
  uint32_t dataCapacity;
  // The floating-point status around the machine's call (host/probes/in_process/float_status.h's
  // Observation, word by word): flags, MXCSR before and after, x87 control word before and after.
  uint32_t floatStatus[5];
  // Set by the bridge once it runs and has mapped the library's channel: a bridge that ends
  // before is one that wine could not run.
  std::atomic<uint32_t> bridgeStarted;
  // During OperationPlayTicks: the calls of the run made so far, counted from its first.
  std::atomic<uint32_t> callsDone;
};
static_assert(sizeof(ChannelHeader) <= ChannelHeaderSize);
// The same bytes in the 64-bit host and the 32-bit bridge.
static_assert(sizeof(ChannelHeader) == 104);
static_assert(offsetof(ChannelHeader, request) == 4 && offsetof(ChannelHeader, reply) == 8 &&
              offsetof(ChannelHeader, hostSleeping) == 12 && offsetof(ChannelHeader, bridgeSleeping) == 16);
static_assert(offsetof(ChannelHeader, operation) == 20 && offsetof(ChannelHeader, arguments) == 24 &&
              offsetof(ChannelHeader, status) == 48 && offsetof(ChannelHeader, result) == 52 &&
              offsetof(ChannelHeader, stackDelta) == 56 && offsetof(ChannelHeader, dataBytes) == 60);
static_assert(offsetof(ChannelHeader, messageCount) == 64 && offsetof(ChannelHeader, messageBytes) == 68 &&
              offsetof(ChannelHeader, dataCapacity) == 72 && offsetof(ChannelHeader, floatStatus) == 76 &&
              offsetof(ChannelHeader, bridgeStarted) == 96 && offsetof(ChannelHeader, callsDone) == 100);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

inline unsigned char* MessageArea(ChannelHeader* header) {
  return reinterpret_cast<unsigned char*>(header) + ChannelHeaderSize;
}
inline unsigned char* DataArea(ChannelHeader* header) {
  return reinterpret_cast<unsigned char*>(header) + ChannelHeaderSize + MessageAreaSize;
}
inline constexpr uint32_t ChannelFileSize(uint32_t dataCapacity) {
  return ChannelHeaderSize + MessageAreaSize + dataCapacity;
}

// How a side waits: it spins for a moment, then gives its processor up to other threads (the
// peer's, when processors are short) for a while, and only then sleeps in the kernel. A reply to
// a call on a spinning peer comes in well under a microsecond, a wake from the kernel in tens.
inline constexpr int SpinRounds = 2000;     // pause instructions, some 60 us
inline constexpr int YieldRounds = 2000;    // sched_yield calls, a millisecond or more

// How long a side spins for the reply to a run of ticks, or for the host's next request after
// one, before it sleeps in the kernel. At a render's usual ticks the other side answers in some
// tens of microseconds (a run's work, the host's copies between runs), sooner than a wake from the
// kernel comes on a virtual machine; at a tick per sample a run takes milliseconds, and spinning
// through it would only burn a processor. So the budget follows the waits: twice the rounds of
// the last wait that ended while spinning, at most RunSpinLimit; after a wait that outlasted the
// whole limit, none (the side sleeps at once), and the limit again every RunSpinRetry waits.
inline constexpr int RunSpinLimit = 4000;  // pause instructions, some 120 us: a few wakes' time
inline constexpr int RunSpinRetry = 16;
class RunSpin {
 public:
  int Budget() const { return budget_; }
  // The wait ended after `rounds` of spinning.
  void Answered(int rounds) {
    budget_ = rounds < (RunSpinLimit - 64) / 2 ? 2 * rounds + 64 : RunSpinLimit;
    sleeps_ = 0;
  }
  // The wait outlasted the budget and slept.
  void Slept() {
    // Short of the limit, the wait may yet fit in it: try the whole limit next.
    if (budget_ != 0 && budget_ < RunSpinLimit) {
      budget_ = RunSpinLimit;
      sleeps_ = 0;
      return;
    }
    // Longer than the limit: sleep at once, and try the limit again once every RunSpinRetry waits.
    sleeps_ = (sleeps_ + 1) % RunSpinRetry;
    budget_ = sleeps_ == 0 ? RunSpinLimit : 0;
  }

 private:
  int budget_ = RunSpinLimit;
  int sleeps_ = 0;  // waits that outlasted the limit since it was last tried
};

}  // namespace yorl::wire

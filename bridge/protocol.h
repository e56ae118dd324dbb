// What yorl-host and yorl-bridge.exe say to each other.
//
// Each side maps the same files of shared memory. The library's channel carries the calls on the
// plug-in as a whole (loading, GetInfo, CreateMachine, the allocation probe); every machine has a
// channel of its own, served by a thread of its own in the bridge, so that the machines of one
// plug-in play side by side as they do in one process. A call is one request and one reply: the
// host fills in the operation and its arguments, then raises `request`; the bridge makes the call
// and raises `reply` to the same number. Either side spins for a moment and then sleeps on the
// word it waits for (a Linux futex, shared between the two processes).
//
// The bridge's standard input stays open for as long as the host wants it; when it closes (the
// host ended, however it ended) the bridge ends too.
#pragma once

#include <atomic>
#include <cstdint>

namespace yorl::bridge {

inline constexpr uint32_t ProtocolMagic = 0x31425259;  // "YRB1"

enum Operation : uint32_t {
  // The library's channel.
  OperationLoad = 1,       // data: the DLL's path; reply data: the descriptor (DescriptorWriter)
  OperationGetInfoAgain,   // result: 1 when GetInfo gives the descriptor of the first call again
  OperationCreateMachine,  // data: the new machine's channel file; arguments[0] samplesPerTick
                           // result: 1 when CreateMachine gave a machine
  OperationAttachProbe,    // result: 1, or 0 with the reason in the data
  OperationArmProbe,       // arguments[0]: the first allocation to refuse, or -1
  OperationDisarmProbe,    // arguments[0], [1]: allocations asked for, blocks given back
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
};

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
inline constexpr uint32_t ValueTextBytes = 16;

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
};
static_assert(sizeof(ChannelHeader) <= ChannelHeaderSize);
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

// The descriptor crosses as 32-bit words: the descriptor's address, its 14 fields, its four texts,
// then for each parameter (up to 256) whether it is there, its 8 fields and its two texts. A text
// is a word (0 null, 1 ended, 2 not ended within TextLimit bytes), its length and its bytes,
// padded to whole words.
inline constexpr uint32_t TextLimit = 1024;
inline constexpr int32_t MaximumParameters = 256;

}  // namespace yorl::bridge

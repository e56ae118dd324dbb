// The call that each thread of this process is making on a plug-in in this process, written to a
// board in memory that a watching process shares (yorl-host's supervisor, cli/supervised_run.h),
// so that a plug-in that crashes, hangs or ends the process while loading or in any call can be
// named with that call from outside.
//
// A thread takes a slot of its own on its first call (threads beyond SlotCount share the last one, where the record is then only approximate). Before a call it writes the call and its
// arguments and makes the slot's sequence odd; after the call it makes it even again. The watcher
// reads a slot whose sequence stays the same odd number as one call that has not returned. With no
// board installed a mark costs one load and a branch.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace yorl::host::call_board {

enum class Call : uint32_t {
  None,
  Loading,            // the library is being loaded: its constructors run
  GetInfo,
  ReadingDescriptor,  // the host reads what GetInfo returned
  CreateMachine,
  Initialize,
  ApplyParameters,
  ProcessBlock,       // first: samples, second: mode
  ParameterText,      // first: parameter index, second: value
  RunCommand,         // first: command index
  HostHook,           // first: the table's entry
  Destroy,
  Unloading,          // the library's destructors run
};

// Plain words of shared memory; lock-free atomics work across processes.
struct Slot {
  std::atomic<uint32_t> sequence;  // odd while a call runs
  std::atomic<uint32_t> call;      // a Call
  std::atomic<int32_t> first;
  std::atomic<int32_t> second;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

inline constexpr int SlotCount = 64;  // threads beyond this share the last slot

struct Board {
  Slot slots[SlotCount];
  std::atomic<uint32_t> threads;   // slots taken
  std::atomic<uint32_t> lastSlot;  // the slot of the call begun last
};

// [main-thread] The board this process's calls are written to; null (the default) for none.
void Install(Board* board);

// "ProcessBlock (512 samples, mode 3)", "loading the plug-in (its constructors)".
std::string Describe(Call call, int32_t first, int32_t second);
// " in ProcessBlock (...)", " while loading the plug-in (...)".
std::string Where(Call call, int32_t first, int32_t second);

// Marks one call for as long as it lives. [any-thread]
class Mark {
 public:
  explicit Mark(Call call, int32_t first = 0, int32_t second = 0);
  ~Mark();
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;

 private:
  Slot* slot_;
};

}  // namespace yorl::host::call_board

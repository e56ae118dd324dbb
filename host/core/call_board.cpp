/*
 * Records, for a watching process, which plug-in call the current thread is in. A Mark's
 * constructor loads the installed board, finds the thread's slot, and stores the call before
 * raising the sequence. Its destructor raises the sequence again, and Describe and Where turn the
 * stored numbers into words. Marks on one thread must follow one another: a second inside the
 * first would turn the sequence even while both calls still run.
 */
#include "host/core/call_board.h"

namespace yorl::host::call_board {
namespace {

std::atomic<Board*> installed{nullptr};

Slot* ThreadSlot(Board* board) {
  thread_local Board* slotBoard = nullptr;
  thread_local Slot* slot = nullptr;
  // The slot is remembered together with its board, so a thread claims a new one only when the
  // installed board has changed.
  if (slotBoard != board) {
    uint32_t index = board->threads.fetch_add(1, std::memory_order_relaxed);
    // The counter keeps rising past the end: the 65th thread draws index 64 and is put in slot 63.
    if (index >= static_cast<uint32_t>(SlotCount)) index = SlotCount - 1;
    slot = &board->slots[index];
    slotBoard = board;
  }
  return slot;
}

}  // namespace

void Install(Board* board) { installed.store(board, std::memory_order_release); }

std::string Describe(Call call, int32_t first, int32_t second) {
  switch (call) {
    case Call::None: return "no call";
    case Call::Loading: return "loading the plug-in (its constructors)";
    case Call::GetInfo: return "GetInfo";
    case Call::ReadingDescriptor: return "reading the descriptor that GetInfo returned";
    case Call::CreateMachine: return "CreateMachine";
    case Call::Initialize: return "Initialize";
    case Call::ApplyParameters: return "ApplyParameters";
    case Call::ProcessBlock:
      return "ProcessBlock (" + std::to_string(first) + (first == 1 ? " sample" : " samples") + ", mode " +
             std::to_string(second) + ")";
    case Call::ParameterText:
      return "ParameterText (parameter " + std::to_string(first) + ", value " + std::to_string(second) + ")";
    case Call::RunCommand: return "RunCommand (command " + std::to_string(first) + ")";
    case Call::HostHook: return "the host hook at entry " + std::to_string(first);
    case Call::Destroy: return "the destructor";
    case Call::Unloading: return "unloading the plug-in (its destructors)";
  }
  // Reached by a number outside the enum.
  return "a call";
}

std::string Where(Call call, int32_t first, int32_t second) {
  const bool step = call == Call::Loading || call == Call::ReadingDescriptor || call == Call::Unloading;
  return (step ? " while " : " in ") + Describe(call, first, second);
}

Mark::Mark(Call call, int32_t first, int32_t second) : slot_(nullptr) {
  Board* board = installed.load(std::memory_order_acquire);
  if (board == nullptr) return;
  slot_ = ThreadSlot(board);
  // These relaxed stores must precede the release store of the sequence, so that a reader
  // acquiring the odd number also sees the matching call and arguments.
  slot_->call.store(static_cast<uint32_t>(call), std::memory_order_relaxed);
  slot_->first.store(first, std::memory_order_relaxed);
  slot_->second.store(second, std::memory_order_relaxed);
  // Only this thread writes its slot: a plain store, no locked instruction.
  slot_->sequence.store(slot_->sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  board->lastSlot.store(static_cast<uint32_t>(slot_ - board->slots), std::memory_order_relaxed);
}

// Uses the slot found at construction, so a call is closed on the board where it began even if
// Install has run since.
Mark::~Mark() {
  if (slot_ != nullptr) {
    slot_->sequence.store(slot_->sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
}

}  // namespace yorl::host::call_board

// The machine base and its operation table.
//
// What the host does with a machine, in the order the machines rely on:
//   1. `CreateMachine` gives a machine whose table reference and `values` are set, nothing else.
//   2. The host fills in `timing` and `services`, then calls `Initialize` once, before anything else.
//   3. Before each `ApplyParameters` it writes every field of the value block, either a new value
//      or the parameter's `noValue`; a field left holding a value is applied again.
//   4. `ProcessBlock` (count >= 1), `ParameterText`, `RunCommand` and the hooks, one call at a time.
//      A `ParameterText` result is used before the next `ParameterText` on any machine of the plug-in.
//   5. The host ends a machine only by deleting it through entry 0 of the table.
//
// What every machine keeps to (`yorl-host validate` checks each; docs/validate.md):
//   - The mode rule of `ProcessBlock`, below at the operation.
//   - The no-change rule: `ApplyParameters` passes over every field that holds the parameter's own
//     `noValue` (compare with the descriptor's value for that parameter, never a constant of
//     another), so a block of no-change values changes neither the texts nor the output.
//   - Storage only when it is made (`AcquireStorage`) or in `Initialize`, given back by its
//     destructor, which must also hold when `Initialize` never ran; `ProcessBlock` and
//     `ApplyParameters` allocate nothing, lock nothing and call no imported function but pure
//     ones (memset and the like).
//   - No operation reports an error but by a null or a false result; nothing is thrown or logged.
//
// A machine class derives from `MachineBase` and declares only the operations it replaces, with the
// signatures below; `MachineTable<Machine>` builds the class's table from them at compile time, and
// every operation it does not declare keeps the `MachineBase` default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "abi.h"
#include "host_records.h"
#include "machine_descriptor.h"

namespace yorl {

// Bits of `ProcessBlock`'s `mode`.
inline constexpr int32_t ModeInput = 1;   // the buffer holds input samples
inline constexpr int32_t ModeOutput = 2;  // the caller wants output written into the buffer

// `MachineOperations::Destroy` flag: give the storage back after the clean-up.
inline constexpr uint32_t DestroyFreeStorage = 1;

struct MachineBase;

// The operation table, entry by entry in the host's order. Every entry takes the machine first.
struct MachineOperations {
  // MSVC's scalar deleting destructor: cleans up, frees the storage when `flags` has
  // DestroyFreeStorage, and returns the machine's address.
  void*(YORL_THISCALL* Destroy)(MachineBase* self, uint32_t flags);
  // Sets the starting state. Called once, before any other operation, and again by a host that
  // starts the machine afresh; the argument is the host's and means nothing to a machine.
  void(YORL_THISCALL* Initialize)(MachineBase* self, uint32_t hostValue);
  // Takes every field of the value block that is not its own `noValue` into the machine's state;
  // a field at its `noValue` leaves that parameter as it was. Allocates nothing.
  void(YORL_THISCALL* ApplyParameters)(MachineBase* self);
  // Processes `count` (at least 1) samples in place, one step per sample. The mode rule:
  //   mode 0               return false at once: nothing read or written, the state unchanged
  //   ModeInput alone      read the input, move the history on, leave the buffer; return false
  //   ModeOutput alone     take silence as the input, write the output; return true
  //   both bits            read the input, write the output; return true
  // A nonzero mode with neither bit is silence with no output (false); only the two bits and the
  // test against 0 matter. Allocates nothing, locks nothing, calls nothing outside the machine.
  bool(YORL_THISCALL* ProcessBlock)(MachineBase* self, float* samples, int32_t count, int32_t mode);
  // The host hooks, A to M: operations whose meaning is the host's, not ours; no machine replaces
  // them and each answers with its default. They are named by letter in table order because their
  // slots are all we know of them.
  bool(YORL_THISCALL* HostHookA)(MachineBase* self, uint32_t, uint32_t, uint32_t, uint32_t);
  void(YORL_THISCALL* HostHookB)(MachineBase* self);
  void(YORL_THISCALL* HostHookC)(MachineBase* self, uint32_t);
  void(YORL_THISCALL* HostHookD)(MachineBase* self);
  // Runs one of the commands named in the descriptor (its texts go to the host's ShowMessage).
  void(YORL_THISCALL* RunCommand)(MachineBase* self, int32_t commandIndex);
  void(YORL_THISCALL* HostHookE)(MachineBase* self, uint32_t);
  void(YORL_THISCALL* HostHookF)(MachineBase* self, uint32_t);
  bool(YORL_THISCALL* HostHookG)(MachineBase* self, uint32_t);
  void(YORL_THISCALL* HostHookH)(MachineBase* self, uint32_t, uint32_t, uint32_t);
  void(YORL_THISCALL* HostHookI)(MachineBase* self, uint32_t);
  // Text of the current setting of one parameter, in the plug-in's `valueText`; null outside
  // 0..parameterCount-1, and `valueText` then left as it was. `value` is the host's and is not read.
  const char*(YORL_THISCALL* ParameterText)(MachineBase* self, int32_t parameterIndex, int32_t value);
  uint32_t(YORL_THISCALL* HostHookJ)(MachineBase* self);
  bool(YORL_THISCALL* HostHookK)(MachineBase* self, uint32_t, uint32_t, uint32_t);
  void(YORL_THISCALL* HostHookL)(MachineBase* self);
  int32_t(YORL_THISCALL* HostHookM)(MachineBase* self, uint32_t);
};

inline constexpr int MachineOperationCount = 19;

// The machine header, followed in each machine class by its own fields.
struct MachineBase {
  const MachineOperations* operations;
  void* values;          // the machine's own value block; read only by the host
  void* hostPointerA;    // the host's; no machine touches it
  void* hostPointerB;    // the host's; no machine touches it
  const HostTiming* timing;
  HostServices* services;

  MachineBase(const MachineOperations* machineOperations, void* valueBlock)
      : operations(machineOperations), values(valueBlock) {}

  // Defaults of every operation; a machine class hides those it replaces.
  bool AcquireStorage() { return true; }  // run by CreateMachine; false gives no machine
  void Initialize(uint32_t) {}
  void ApplyParameters() {}
  bool ProcessBlock(float*, int32_t, int32_t) { return false; }
  bool HostHookA(uint32_t, uint32_t, uint32_t, uint32_t) { return false; }
  void HostHookB() {}
  void HostHookC(uint32_t) {}
  void HostHookD() {}
  void RunCommand(int32_t) {}
  void HostHookE(uint32_t) {}
  void HostHookF(uint32_t) {}
  bool HostHookG(uint32_t) { return false; }
  void HostHookH(uint32_t, uint32_t, uint32_t) {}
  void HostHookI(uint32_t) {}
  const char* ParameterText(int32_t, int32_t) { return nullptr; }
  uint32_t HostHookJ() { return 0; }
  bool HostHookK(uint32_t, uint32_t, uint32_t) { return false; }
  void HostHookL() {}
  int32_t HostHookM(uint32_t) { return -1; }
};

static_assert(sizeof(MachineOperations) == MachineOperationCount * sizeof(void*));
#if YORL_TARGET_X86_32
static_assert(sizeof(MachineBase) == 24);
static_assert(offsetof(MachineOperations, ParameterText) == 14 * 4);
static_assert(offsetof(MachineOperations, HostHookM) == 18 * 4);
#endif

// The plug-in's one text buffer, shared by all of its machines: each `ParameterText` overwrites it.
inline constexpr std::size_t ValueTextSize = 16;
extern char valueText[ValueTextSize];

// Writes `value` in fixed notation with `decimals` digits after a point (0 to 8; the exact binary
// value rounded correctly, ties to even, as printf's "%.Nf" in the C locale; any NaN as "nan"),
// then `suffix`, into `valueText`, and returns it. The same bytes whatever locale the process has
// set. A text longer than `valueText` is cut at its last byte, which always stays the terminating zero.
const char* FormatValueText(double value, int decimals, const char* suffix = "");

// Builds the operation table of `Machine` from its member functions (or MachineBase's defaults).
template <class Machine>
struct MachineTable {
  static Machine* Self(MachineBase* self) { return static_cast<Machine*>(self); }

  static void* YORL_THISCALL Destroy(MachineBase* self, uint32_t flags) {
    Machine* machine = Self(self);
    machine->~Machine();
    if (flags & DestroyFreeStorage) std::free(machine);
    return machine;
  }
  static void YORL_THISCALL Initialize(MachineBase* s, uint32_t a) { Self(s)->Initialize(a); }
  static void YORL_THISCALL ApplyParameters(MachineBase* s) { Self(s)->ApplyParameters(); }
  static bool YORL_THISCALL ProcessBlock(MachineBase* s, float* samples, int32_t count, int32_t mode) {
    return Self(s)->ProcessBlock(samples, count, mode);
  }
  static bool YORL_THISCALL HostHookA(MachineBase* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return Self(s)->HostHookA(a, b, c, d);
  }
  static void YORL_THISCALL HostHookB(MachineBase* s) { Self(s)->HostHookB(); }
  static void YORL_THISCALL HostHookC(MachineBase* s, uint32_t a) { Self(s)->HostHookC(a); }
  static void YORL_THISCALL HostHookD(MachineBase* s) { Self(s)->HostHookD(); }
  static void YORL_THISCALL RunCommand(MachineBase* s, int32_t index) { Self(s)->RunCommand(index); }
  static void YORL_THISCALL HostHookE(MachineBase* s, uint32_t a) { Self(s)->HostHookE(a); }
  static void YORL_THISCALL HostHookF(MachineBase* s, uint32_t a) { Self(s)->HostHookF(a); }
  static bool YORL_THISCALL HostHookG(MachineBase* s, uint32_t a) { return Self(s)->HostHookG(a); }
  static void YORL_THISCALL HostHookH(MachineBase* s, uint32_t a, uint32_t b, uint32_t c) {
    Self(s)->HostHookH(a, b, c);
  }
  static void YORL_THISCALL HostHookI(MachineBase* s, uint32_t a) { Self(s)->HostHookI(a); }
  static const char* YORL_THISCALL ParameterText(MachineBase* s, int32_t index, int32_t value) {
    return Self(s)->ParameterText(index, value);
  }
  static uint32_t YORL_THISCALL HostHookJ(MachineBase* s) { return Self(s)->HostHookJ(); }
  static bool YORL_THISCALL HostHookK(MachineBase* s, uint32_t a, uint32_t b, uint32_t c) {
    return Self(s)->HostHookK(a, b, c);
  }
  static void YORL_THISCALL HostHookL(MachineBase* s) { Self(s)->HostHookL(); }
  static int32_t YORL_THISCALL HostHookM(MachineBase* s, uint32_t a) { return Self(s)->HostHookM(a); }

  static constexpr MachineOperations operations = {
      &Destroy,   &Initialize, &ApplyParameters, &ProcessBlock,  &HostHookA, &HostHookB, &HostHookC,
      &HostHookD, &RunCommand, &HostHookE,       &HostHookF,     &HostHookG, &HostHookH, &HostHookI,
      &ParameterText, &HostHookJ, &HostHookK,    &HostHookL,     &HostHookM,
  };
};

// `CreateMachine` for a machine class: storage from the general-purpose allocator, then the
// constructor (which sets the table reference and `values`), then the class's own storage.
// Null when any of it cannot be had.
template <class Machine>
MachineBase* CreateMachineOf() {
  void* storage = std::malloc(sizeof(Machine));
  if (storage == nullptr) return nullptr;
  Machine* machine = new (storage) Machine();
  if (!machine->AcquireStorage()) {
    MachineTable<Machine>::Destroy(machine, DestroyFreeStorage);
    return nullptr;
  }
  return machine;
}

}  // namespace yorl

// Defines the plug-in's two exports for one machine class and its descriptor.
#define YORL_MACHINE_EXPORTS(MachineClass, descriptor)                                     \
  YORL_EXPORT const ::yorl::MachineDescriptor* GetInfo() { return &(descriptor); }         \
  YORL_EXPORT ::yorl::MachineBase* CreateMachine() {                                       \
    return ::yorl::CreateMachineOf<MachineClass>();                                        \
  }

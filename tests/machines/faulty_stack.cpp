// A machine whose HostHookC is called by the host as thiscall but leaves its one argument on the
// stack for the caller, as a cdecl function does: the stack comes back 4 bytes off.
#include "tests/machines/test_gain.h"

namespace {

using yorl::MachineBase;
using yorl::MachineOperations;
using yorl::MachineTable;

void __attribute__((cdecl)) CallerPopsHook(uint32_t) {}

struct FaultyStack : yorl::test::GainMachine<FaultyStack> {};

// Filled in by CreateMachine: a plug-in has no static constructors.
MachineOperations faultyOperations;

constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Stack", "Stack");

}  // namespace

YORL_EXPORT const ::yorl::MachineDescriptor* GetInfo() { return &descriptor; }
YORL_EXPORT ::yorl::MachineBase* CreateMachine() {
  faultyOperations = MachineTable<FaultyStack>::operations;
  faultyOperations.HostHookC = reinterpret_cast<void(YORL_THISCALL*)(MachineBase*, uint32_t)>(&CallerPopsHook);
  MachineBase* machine = ::yorl::CreateMachineOf<FaultyStack>();
  if (machine != nullptr) machine->operations = &faultyOperations;
  return machine;
}

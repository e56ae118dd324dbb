// A Win32 plug-in whose GetInfo kills its own process with SIGKILL, as `kill -9` of the bridge
// while it loads the DLL would: the bridge has started, so the host must say that it ended during
// loading, not that wine cannot run it.
#include "tests/machines/test_gain.h"

namespace {

constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Load Kill", "Kill");

// A 32-bit Linux system call, which wine leaves to the kernel.
long LinuxCall(long number, long first = 0, long second = 0) {
  long result;
  __asm__ volatile("int $0x80" : "=a"(result) : "0"(number), "b"(first), "c"(second) : "memory");
  return result;
}

constexpr long GetPid = 20, Kill = 37, SignalKill = 9;

}  // namespace

YORL_EXPORT const yorl::MachineDescriptor* GetInfo() {
  LinuxCall(Kill, LinuxCall(GetPid), SignalKill);
  return &descriptor;
}
YORL_EXPORT yorl::MachineBase* CreateMachine() { return yorl::CreateMachineOf<yorl::test::TestGain>(); }

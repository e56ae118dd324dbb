// Plug-ins that fail while they load or in GetInfo and CreateMachine, one fault each, chosen by
// YORL_HOSTILE: they end the process (exit(0), _exit(0), exit(3)), crash, abort or hang in a
// static constructor or in GetInfo, or hand the host a descriptor it cannot read or garbage for a
// machine. The native build runs the constructor faults; a DLL's entry point runs no static
// constructors, so there they never fire (the bridge's own process takes those for a DLL). One
// more gives the same address from GetInfo every time, with contents that change.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tests/machines/test_gain.h"

#define HOSTILE_EXIT_CONSTRUCTOR 1
#define HOSTILE_QUICK_EXIT_CONSTRUCTOR 2
#define HOSTILE_EXIT3_CONSTRUCTOR 3
#define HOSTILE_HANG_CONSTRUCTOR 4
#define HOSTILE_INFO_CRASH 5
#define HOSTILE_INFO_ABORT 6
#define HOSTILE_INFO_SMALL_POINTER 7
#define HOSTILE_BAD_NAME 8
#define HOSTILE_BAD_PARAMETERS 9
#define HOSTILE_INFO_HANG 10
#define HOSTILE_INFO_EXIT 11
#define HOSTILE_CREATE_GARBAGE 12
#define HOSTILE_SILENT_EXIT 13
#define HOSTILE_CHANGING_DESCRIPTOR 14

namespace {

[[maybe_unused]] void Forever() {
  for (;;) {
#if defined(_WIN32)
    Sleep(1000);
#else
    sleep(1);
#endif
  }
}

// A descriptor that GetInfo may spoil.
yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Hostile", "Hostile");

#if !defined(_WIN32) && (YORL_HOSTILE <= HOSTILE_HANG_CONSTRUCTOR || YORL_HOSTILE == HOSTILE_SILENT_EXIT)
// Runs as the library loads.
__attribute__((constructor)) void OnLoad() {
#if YORL_HOSTILE == HOSTILE_EXIT_CONSTRUCTOR
  std::exit(0);
#elif YORL_HOSTILE == HOSTILE_QUICK_EXIT_CONSTRUCTOR
  _exit(0);
#elif YORL_HOSTILE == HOSTILE_EXIT3_CONSTRUCTOR
  std::exit(3);
#elif YORL_HOSTILE == HOSTILE_HANG_CONSTRUCTOR
  Forever();
#elif YORL_HOSTILE == HOSTILE_SILENT_EXIT
  // Nothing the host writes after this is seen, and the process ends with status 1.
  close(1);
  close(2);
  std::exit(1);
#endif
}
#endif

// Bytes that no machine header holds: the table reference points at the bytes themselves.
[[maybe_unused]] unsigned char garbage[256];

}  // namespace

YORL_EXPORT const yorl::MachineDescriptor* GetInfo() {
#if YORL_HOSTILE == HOSTILE_INFO_CRASH
  static volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
#elif YORL_HOSTILE == HOSTILE_INFO_ABORT
  std::abort();
#elif YORL_HOSTILE == HOSTILE_INFO_SMALL_POINTER
  return reinterpret_cast<const yorl::MachineDescriptor*>(0x10);
#elif YORL_HOSTILE == HOSTILE_INFO_HANG
  Forever();
#elif YORL_HOSTILE == HOSTILE_INFO_EXIT
  std::exit(0);
#elif YORL_HOSTILE == HOSTILE_BAD_NAME
  descriptor.name = reinterpret_cast<const char*>(0x10);
#elif YORL_HOSTILE == HOSTILE_BAD_PARAMETERS
  descriptor.parameters = reinterpret_cast<const yorl::ParameterDescriptor* const*>(0x10);
#elif YORL_HOSTILE == HOSTILE_CHANGING_DESCRIPTOR
  // The same address every time, but another kind of machine from the second call on.
  static int calls = 0;
  if (calls++ > 0) descriptor.kind = yorl::MachineKindEffect + 1;
#endif
  return &descriptor;
}

YORL_EXPORT yorl::MachineBase* CreateMachine() {
#if YORL_HOSTILE == HOSTILE_CREATE_GARBAGE
  for (unsigned i = 0; i < sizeof garbage; ++i) garbage[i] = static_cast<unsigned char>(0xa5 ^ i);
  return reinterpret_cast<yorl::MachineBase*>(garbage);
#else
  return yorl::CreateMachineOf<yorl::test::TestGain>();
#endif
}

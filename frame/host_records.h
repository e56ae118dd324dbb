// The host's records that a machine reaches through its header.
//
// Both belong to the host: a machine keeps only references to them and reads them while it lives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi.h"

namespace yorl {

// Timing of the song. Machines read only `samplesPerTick` (at least 1); the host may keep more
// fields behind it.
struct HostTiming {
  int32_t hostFieldA;
  int32_t hostFieldB;
  int32_t hostFieldC;
  int32_t samplesPerTick;
};

struct HostServices;

// The first entries of the host's services table (an MSVC class with virtual functions).
// Machines call only the third.
struct HostServicesOperations {
  void* hostOperationA;
  void* hostOperationB;
  // Shows a zero-terminated text to the user. The text stays the plug-in's; no result is used.
  void(YORL_THISCALL* ShowMessage)(HostServices* self, const char* text);
};

// The host's services object: its first word refers to its operation table.
struct HostServices {
  const HostServicesOperations* operations;
};

#if YORL_TARGET_X86_32
static_assert(sizeof(HostTiming) == 16);
static_assert(offsetof(HostTiming, samplesPerTick) == 12);
static_assert(offsetof(HostServicesOperations, ShowMessage) == 8);
static_assert(sizeof(HostServices) == 4);
#endif

}  // namespace yorl

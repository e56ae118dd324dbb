// Counts, and on request refuses, the allocations that plug-in code makes while the probe is armed.
//
// On Windows the probe replaces the heap functions that a loaded plug-in imports from msvcrt.dll;
// natively it replaces the process's malloc family (so it is left out of sanitizer builds, whose
// runtime owns malloc). Arm it just around the calls to measure: natively it sees every
// allocation of the process while armed, apart from the host library's own (HostAllocationScope).
// For a plug-in behind the bridge, the probe runs in the bridge: Attach it to that library and
// Arm and Disarm go there.
#pragma once

#include <string>

#include "host/plugin_host.h"

namespace yorl::host::allocation_probe {

// Whether this build carries the probe; for a library, whether its allocations can be counted.
bool Available();
bool Available(const PluginLibrary& library);
// Routes the library's heap calls through the probe; false with a reason when it cannot.
bool Attach(const PluginLibrary& library, std::string* error);
#if defined(_WIN32)
// The same for a module loaded by other means; `name` opens the reason.
bool AttachToModule(void* module, const std::string& name, std::string* error);
#endif
struct Counts {
  long allocations;  // asked for, refused ones included
  long releases;     // non-null blocks given back
};

// Starts counting. Allocations from the `refuseFrom`-th one on (counting from 0) fail; -1 refuses none.
void Arm(long refuseFrom = -1);
// Stops counting and returns what was counted while armed.
Counts Disarm();

}  // namespace yorl::host::allocation_probe

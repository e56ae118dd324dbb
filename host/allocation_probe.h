// Counts, and on request refuses, the allocations that plug-in code makes while the probe is armed.
//
// On Windows the probe replaces the heap functions that a loaded plug-in imports from msvcrt.dll;
// natively it replaces the process's malloc family (so it is left out of sanitizer builds, whose
// runtime owns malloc). Arm it just around the calls to measure: natively it sees every
// allocation of the process while armed.
#pragma once

#include <string>

#include "host/plugin_host.h"

namespace yorl::host::allocation_probe {

// Whether this build carries the probe.
bool Available();
// Routes the library's heap calls through the probe; false with a reason when it cannot.
bool Attach(const PluginLibrary& library, std::string* error);
struct Counts {
  long allocations;  // asked for, refused ones included
  long releases;     // non-null blocks given back
};

// Starts counting. Allocations from the `refuseFrom`-th one on (counting from 0) fail; -1 refuses none.
void Arm(long refuseFrom = -1);
// Stops counting and returns what was counted while armed.
Counts Disarm();

}  // namespace yorl::host::allocation_probe

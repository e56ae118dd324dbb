// Counting a plug-in library's allocations, wherever it runs: in this process through the probe
// (host/probes/in_process/allocation.h), behind the bridge through the probe there (the library's
// RemoteAllocationProbe). Attach it to the library, then Arm and Disarm just around the calls to
// measure. All [main-thread].
#pragma once

#include <string>

#include "host/core/plugin_host.h"
#include "host/probes/in_process/allocation.h"

namespace yorl::probes::allocation {

using Counts = probes::in_process::allocation::Counts;

// Whether this build carries the probe; for a library, whether its allocations can be counted.
bool Available();
bool Available(host::PluginLibrary& library);
// Routes the library's heap calls through the probe; false with a reason when it cannot.
// Arm and Disarm then count that library's allocations.
bool Attach(host::PluginLibrary& library, std::string* error);
// Starts counting. Allocations from the `refuseFrom`-th one on (counting from 0) fail; -1 refuses none.
void Arm(long refuseFrom = -1);
// Stops counting and returns what was counted while armed.
Counts Disarm();

}  // namespace yorl::probes::allocation

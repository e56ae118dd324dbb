// Counting the calls a plug-in library makes through its import table, wherever it runs: in this
// process through the probe (probes/call_probe.h), behind the bridge through the probe there (the
// library's RemoteCallProbe). Attach it to the library, then Arm and Disarm just around the calls
// to watch. All [main-thread].
#pragma once

#include <string>
#include <vector>

#include "host/core/plugin_host.h"
#include "host/probes/call_probe.h"

namespace yorl::host::call_probe {

using Called = probes::call_probe::Called;

// Routes the library's imports through the probe; false with a reason when it cannot.
bool Attach(PluginLibrary& library, std::string* error);
// Starts counting the calls of the library attached last.
void Arm();
// The functions it called since Arm.
std::vector<Called> Disarm();

}  // namespace yorl::host::call_probe

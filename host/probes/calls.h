// Counting the calls a plug-in library makes through its import table, wherever it runs: in this
// process through the probe (host/probes/in_process/calls.h), behind the bridge through the probe there (the
// library's RemoteCallProbe). Attach it to the library, then Arm and Disarm just around the calls
// to watch. All [main-thread].
#pragma once

#include <string>
#include <vector>

#include "host/core/plugin_host.h"
#include "host/probes/in_process/calls.h"

namespace yorl::probes::calls {

using Called = probes::in_process::calls::Called;

// Routes the library's imports through the probe; false with a reason when it cannot.
bool Attach(host::PluginLibrary& library, std::string* error);
// Starts counting the calls of the library attached last.
void Arm();
// The functions it called since Arm.
std::vector<Called> Disarm();

}  // namespace yorl::probes::calls

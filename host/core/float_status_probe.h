// The floating-point status around a machine's call, wherever the machine runs: read in this
// process around the call (probes/float_status_probe.h), or behind the bridge as the bridge read
// it there (the library's RemoteFloatStatus). [machine]
#pragma once

#include "host/core/plugin_host.h"
#include "host/probes/float_status_probe.h"

namespace yorl::host::float_status_probe {

using Observation = probes::float_status::Observation;

// Makes `call` (one call on `machine`) and says what it did to the floating-point status.
template <class Call>
Observation Observe(HostedMachine& machine, Call call) {
  auto* remote = const_cast<PluginLibrary&>(machine.library()).extension<RemoteFloatStatus>();
  if (remote != nullptr) {
    call();
    return remote->LastCall(machine);
  }
  probes::float_status::Watch watch;
  call();
  return watch.End();
}

}  // namespace yorl::host::float_status_probe

// The floating-point status around a machine's call, wherever the machine runs: read in this
// process around the call (host/probes/in_process/float_status.h), or behind the bridge as the bridge read
// it there (the library's RemoteFloatStatus). [machine]
#pragma once

#include "host/core/plugin_host.h"
#include "host/probes/in_process/float_status.h"

namespace yorl::probes::float_status {

using Observation = probes::in_process::float_status::Observation;

// Makes `call` (one call on `machine`) and says what it did to the floating-point status.
template <class Call>
Observation Observe(host::HostedMachine& machine, Call call) {
  auto* remote = const_cast<host::PluginLibrary&>(machine.library()).extension<host::RemoteFloatStatus>();
  if (remote != nullptr) {
    call();
    return remote->LastCall(machine);
  }
  probes::in_process::float_status::Watch watch;
  call();
  return watch.End();
}

}  // namespace yorl::probes::float_status

// Starting a machine the way every command and check of yorl-host does, and the values it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "yorl-host/common/failure.h"
#include "host/core/plugin_host.h"

namespace yorl::common {

// One entry per parameter: a raw value, or nothing for the parameter's no-change value.
using ParameterValueSet = std::vector<std::optional<uint32_t>>;

// The plug-in gave no machine; says so with the machine's name.
class NoMachine : public Failure {
 public:
  explicit NoMachine(const host::PluginLibrary& library);
};

// CreateMachine, then Initialize; throws NoMachine when CreateMachine gives null.
std::unique_ptr<host::HostedMachine> StartMachine(host::PluginLibrary& library, int32_t samplesPerTick);

}  // namespace yorl::common

// A named setting of a machine: a raw value for every parameter, in parameter order.
//
// Not part of the binary interface: the plug-ins never read these. Hosts of our own (yorl-host,
// the LV2 edition, the demo) take them from the one table beside each machine's code, so that
// they can never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/machine_descriptor.h"
#include "frame/parameter_quantity.h"

namespace yorl {

inline constexpr int NamedSettingMaxValues = 8;

struct NamedSetting {
  const char* name;         // what a user types and a preset is called: "low-pass"
  const char* description;  // one line: "resonant low-pass at 800 Hz, Q 4"
  uint32_t values[NamedSettingMaxValues];  // raw values of parameters 0..parameterCount-1
};

// One machine's named settings and its parameters' quantities (frame/parameter_quantity.h), with
// what a host finds them by: the name and the parameter count that the machine's descriptor gives.
struct NamedSettingsOfMachine {
  const char* machineName;  // the descriptor's `name`
  int32_t parameterCount;
  std::span<const NamedSetting> settings;
  std::span<const ParameterQuantity> quantities;  // one per parameter, in parameter order
};

// A machine's table under the name of its identity, the one its descriptor takes; the parameter
// count is the quantities', one per parameter.
template <std::size_t settingCount, std::size_t parameterCount>
constexpr NamedSettingsOfMachine NamedSettingsOf(const MachineIdentity& identity,
                                                 const NamedSetting (&settings)[settingCount],
                                                 const ParameterQuantity (&quantities)[parameterCount]) {
  return {identity.name, static_cast<int32_t>(parameterCount), settings, quantities};
}

}  // namespace yorl

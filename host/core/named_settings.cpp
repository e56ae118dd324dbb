/*
 * Searches the table of known machines for an exact name and parameter count, and gives back that
 * entry's settings or quantities. A machine that does not match gives an empty span, not an error.
 * Quantities must pass a further check, since they are matched to parameters by position.
 */
#include "host/core/named_settings.h"

#include <cstring>

namespace yorl::host {

namespace {

const NamedSettingsOfMachine* MachineOf(const MachineDescriptor& descriptor) {
  if (descriptor.name == nullptr) return nullptr;
  for (const NamedSettingsOfMachine& machine : KnownMachines()) {
    if (std::strcmp(machine.machineName, descriptor.name) == 0 && machine.parameterCount == descriptor.parameterCount) {
      return &machine;
    }
  }
  return nullptr;
}

}  // namespace

std::span<const NamedSetting> NamedSettingsFor(const MachineDescriptor& descriptor) {
  const NamedSettingsOfMachine* machine = MachineOf(descriptor);
  return machine == nullptr ? std::span<const NamedSetting>{} : machine->settings;
}

std::span<const ParameterQuantity> QuantitiesFor(const MachineDescriptor& descriptor) {
  const NamedSettingsOfMachine* machine = MachineOf(descriptor);
  // The size is compared first, so that `quantities[i]` below stays in range. One renamed or
  // reordered parameter then rejects the whole list.
  if (machine == nullptr || machine->quantities.size() != static_cast<std::size_t>(descriptor.parameterCount)) return {};
  for (int32_t i = 0; i < descriptor.parameterCount; ++i) {
    const ParameterDescriptor* p = descriptor.parameters[i];
    if (p == nullptr || p->name == nullptr || std::strcmp(p->name, machine->quantities[i].parameterName) != 0) return {};
  }
  return machine->quantities;
}

}  // namespace yorl::host

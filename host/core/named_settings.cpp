#include "host/core/named_settings.h"

#include <cstring>

namespace yorl::host {

std::span<const NamedSetting> NamedSettingsFor(const MachineDescriptor& descriptor) {
  if (descriptor.name == nullptr) return {};
  for (const NamedSettingsOfMachine& machine : KnownMachines()) {
    if (std::strcmp(machine.machineName, descriptor.name) == 0 && machine.parameterCount == descriptor.parameterCount) {
      return machine.settings;
    }
  }
  return {};
}

}  // namespace yorl::host

/*
 * Looks up a machine's named settings in a fixed table, comparing the descriptor's name text and
 * parameter count with each row.
 */
#include "host/named_settings.h"

#include <cstring>

#include "bounce/named_settings.h"
#include "filter/named_settings.h"

namespace yorl::host {
namespace {

struct MachineSettings {
  const char* machineName;  // the descriptor's `name`
  int32_t parameterCount;
  std::span<const NamedSetting> settings;
};

constexpr MachineSettings knownMachines[] = {
    {"Yorl Tavrin", 5, coefficientFilterSettings},
    {"Yorl-Sprunde", 2, bounceEchoSettings},
};

}  // namespace

std::span<const NamedSetting> NamedSettingsFor(const MachineDescriptor& descriptor) {
  if (descriptor.name == nullptr) return {};
  for (const MachineSettings& machine : knownMachines) {
    // Both must match: a machine named "Yorl Tavrin" with 6 parameters gets no settings, because
    // its row says 5.
    if (std::strcmp(machine.machineName, descriptor.name) == 0 && machine.parameterCount == descriptor.parameterCount) {
      return machine.settings;
    }
  }
  return {};
}

}  // namespace yorl::host

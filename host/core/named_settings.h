// The named settings of the machines this build knows, found by the name that a loaded plug-in's
// descriptor gives, for hosts of our own (yorl-host, the demo through it).
#pragma once

#include <span>

#include "frame/machine_descriptor.h"
#include "frame/named_setting.h"

namespace yorl::host {

// The named settings of the machine that `descriptor` describes, in the table's order; empty for
// a machine we do not know, or one whose parameter count is not the table's.
std::span<const NamedSetting> NamedSettingsFor(const MachineDescriptor& descriptor);

// The quantities of the parameters of the machine that `descriptor` describes, one per parameter in
// parameter order; empty for a machine we do not know, or whose parameter names are not the table's.
std::span<const ParameterQuantity> QuantitiesFor(const MachineDescriptor& descriptor);

// Every machine's named settings. Written by the build from its list of machines
// (cmake/machines.cmake), so that this library names none of them.
std::span<const NamedSettingsOfMachine> KnownMachines();

}  // namespace yorl::host

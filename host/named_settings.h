// The named settings of the machines we know, found by the name that a loaded plug-in's
// descriptor gives, for hosts of our own (yorl-host, the demo through it).
#pragma once

#include <span>

#include "frame/machine_descriptor.h"
#include "frame/named_setting.h"

namespace yorl::host {

// The named settings of the machine that `descriptor` describes, in the table's order; empty for
// a machine we do not know, or one whose parameter count is not the table's.
std::span<const NamedSetting> NamedSettingsFor(const MachineDescriptor& descriptor);

}  // namespace yorl::host

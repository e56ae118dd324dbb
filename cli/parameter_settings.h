// Parameter values given on the command line as --set NAME=VALUE.
//
// VALUE is a raw value when it is a plain whole number, and otherwise a text as the machine shows
// it ("50.0%", "0.5", "2 ticks"): yorl-host tries every raw value of the parameter on a machine of
// its own and takes the one whose text matches, refusing when none or several do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/plugin_host.h"

namespace yorl::cli {

using ParameterValueSet = std::vector<std::optional<uint32_t>>;  // one entry per parameter

// Resolves every --set in order; a text is matched on a machine started at `samplesPerTick`
// that has been given the values resolved before it.
ParameterValueSet ResolveSettings(const host::PluginLibrary& library, const std::vector<std::string>& settings,
                                  int32_t samplesPerTick);

// The parameter's name for messages, quoted.
std::string ParameterLabel(const host::PluginLibrary& library, int index);

// One line per parameter: name, the raw value written (or "-"), and the machine's text.
std::string DescribeSettings(const host::PluginLibrary& library, host::HostedMachine& machine,
                             const ParameterValueSet& values);

}  // namespace yorl::cli

// Parameter values given on the command line: --preset NAME, a named setting of the machine that
// gives every parameter a value, and --set NAME=VALUE, which overrides single values.
//
// VALUE is a raw value when it is a plain whole number, and otherwise a text as the machine shows
// it ("50.0%", "0.5", "2 ticks"): yorl-host tries every raw value of the parameter on a machine of
// its own and takes the one whose text matches; or a quantity in a unit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/common/machine_start.h"
#include "host/core/plugin_host.h"

namespace yorl::cli {

using common::ParameterValueSet;

// --preset and --set, as the commands that take them show them; `setHelp` says what --set does there.
constexpr std::array<Option, 2> SettingOptions(const char* setHelp) {
  return {{{.name = "--preset", .value = "NAME", .help = "starts from one of the machine's named settings (see info)"},
           {.name = "--set", .value = "NAME=VALUE", .help = setHelp, .repeatable = true}}};
}

// Takes the named setting of --preset (when given), then resolves every --set over it; a text is
// matched on a machine started at `tick` that has been given the values resolved before it. Where
// the machine's declaration says what the parameter means, a VALUE is also taken as a quantity in a
// unit ("125ms", "2ticks", "1beat" at `tick`, "60%", "-6dB"): the nearest raw value; and a text
// that several raw values show takes the one nearest its exact quantity. Each value chosen so is
// described in `notes`: "Delta T 125ms -> 4096 (124.99 ms)".
ParameterValueSet ResolveSettings(host::PluginLibrary& library, const ParsedArguments& arguments,
                                  const TickLength& tick, std::vector<std::string>* notes);

// One line per parameter: name, the raw value written (or "-"), and the machine's text.
std::string DescribeSettings(const host::PluginLibrary& library, host::HostedMachine& machine,
                             const ParameterValueSet& values);

}  // namespace yorl::cli

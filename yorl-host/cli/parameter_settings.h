// Parameter values given on the command line: --preset NAME, a named setting of the machine that
// gives every parameter a value, and --set NAME=VALUE, which overrides single values.
//
// VALUE is a raw value when it is a plain whole number or written "#49152"; otherwise a number in a
// unit of the parameter's quantity, read by frame/typed_value.h ("125ms", "-6dB", "0.5" for a
// coefficient, a bare decimal in the unit the machine's text shows), the nearest raw value; or else
// a text as the machine shows it: yorl-host tries every raw value of the parameter on a machine of
// its own and takes the one whose text matches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/named_setting.h"
#include "yorl-host/cli/command_line.h"
#include "yorl-host/common/machine_start.h"
#include "host/core/plugin_host.h"

namespace yorl::cli {

using common::ParameterValueSet;

// --preset, --set and --design, as the commands that take them show them; `setHelp` says what --set does there.
// Each may name its machine of a chain, "tavrin:low-pass" (machine_chain.h), so --preset may be
// given once for each machine.
constexpr std::array<Option, 3> SettingOptions(const char* setHelp) {
  return {{{.name = "--preset", .value = "NAME",
            .help = "starts from one of the machine's named settings (see info); in a chain,\n"
                    "MACHINE:NAME where more than one machine has NAME",
            .repeatable = true},
           {.name = "--set", .value = "NAME=VALUE", .help = setHelp, .repeatable = true},
           {.name = "--design", .value = "TYPE,f=FREQ",
            .help = "Yorl Tavrin's five values from a filter design, TYPE,f=FREQ[,q=Q|,bw=OCTAVES|\n"
                    ",s=SLOPE][,gain=DB]: lowpass, highpass, bandpass, notch, peak, lowshelf,\n"
                    "highshelf or allpass, units as --set takes them (f=1k, gain=6dB); says the\n"
                    "values and the largest deviation; in a chain, tavrin:TYPE,...",
            .repeatable = true}}};
}

// The parameter of that name, or the one name that matches it regardless of case, spaces, dashes
// and underscores ("delta_t"); -1 for none, -2 for several.
int FindParameterByName(const host::PluginLibrary& library, const std::string& name);
// The named setting of that name, or the one that matches it so; null for none or several.
const NamedSetting* FindNamedSetting(const host::PluginLibrary& library, const std::string& name);

// Takes the named setting `preset` (when given), then resolves every "NAME=VALUE" of `settings` over it; a text is
// matched on a machine started at `tick` that has been given the values resolved before it. Where
// the machine's declaration says what the parameter means, a VALUE is taken as a quantity in a unit
// ("125ms", "2ticks", "1beat" at `tick`, "60%", "-6dB"): the nearest raw value, refused beyond the
// range. Each value chosen so is described in `notes`: "Delta T 125ms -> 4096 (124.99 ms)". A bare
// whole number that a quantity's unit would also take in range gets a note on standard error
// ("b0=1 is the raw value 1 (-1.9999); write 1.0 for the coefficient").
ParameterValueSet ResolveSettings(host::PluginLibrary& library, const std::optional<std::string>& preset,
                                  const std::vector<std::string>& settings, const TickLength& tick,
                                  std::vector<std::string>* notes);

// One line per parameter: name, the raw value written (or "-"), and the machine's text.
std::string DescribeSettings(const host::PluginLibrary& library, host::HostedMachine& machine,
                             const ParameterValueSet& values);

}  // namespace yorl::cli

// What a machine does to an impulse: its impulse response and its magnitude response.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "yorl-host/common/machine_start.h"
#include "frame/response_spectrum.h"
#include "host/core/plugin_host.h"

namespace yorl::plot {

using common::ParameterValueSet;

// Long enough for the farthest echo that a machine of this interface is likely to hold (some 8 s
// at 44.1 kHz) and for a resonance near the unit circle to die away (the filter's starting pole,
// 2^-15 inside it, to 2^-46 of its start).
inline constexpr std::size_t ResponseLength = 1u << 20;

// Drives a started machine as the host does, one block per tick, with a unit impulse at sample 0
// and silence after it; `values` are written on the first tick. Non-finite output is kept as it is.
std::vector<double> MeasureImpulseResponse(host::HostedMachine& machine, const ParameterValueSet& values,
                                           int32_t samplesPerTick, std::size_t length);
// The same through machines strung one after another, each given the one before's output as its
// input and `values[k]` on the first tick: a chain's response.
std::vector<double> MeasureImpulseResponse(std::span<host::HostedMachine* const> machines,
                                           std::span<const ParameterValueSet> values, int32_t samplesPerTick,
                                           std::size_t length);

// The spectrum in bands and the part worth showing, as the editors draw them too.
using yorl::MagnitudeBand;
using yorl::MagnitudeResponse;
using yorl::ShownLength;

// The band that holds the highest value of all: the greatest gain, and near which frequency.
MagnitudeBand LoudestBand(const std::vector<MagnitudeBand>& bands);

}  // namespace yorl::plot

// What a machine does to an impulse: its impulse response and its magnitude response.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "yorl-host/common/machine_start.h"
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

// Magnitude of the response's spectrum in dB at `columns` logarithmically spaced bands from
// `lowHz` to `highHz`: the lowest and highest value within each band (equal where a band holds
// less than one bin). Silence is clamped to -400 dB.
struct MagnitudeBand {
  double frequency;  // the band's lower edge, Hz
  double lowDb;
  double highDb;
};
std::vector<MagnitudeBand> MagnitudeResponse(const std::vector<double>& response, double sampleRate, double lowHz,
                                             double highHz, int columns);

// The band that holds the highest value of all: the greatest gain, and near which frequency.
MagnitudeBand LoudestBand(const std::vector<MagnitudeBand>& bands);

// The part of a response worth showing: up to where it has fallen 80 dB below its peak, and a
// little more (at least 64 samples, at most all of it).
std::size_t ShownLength(const std::vector<double>& response);

}  // namespace yorl::plot

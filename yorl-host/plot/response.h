// What a machine does to an impulse: its impulse response and its magnitude response.
#pragma once

#include <cstdint>
#include <vector>

#include "yorl-host/common/machine_start.h"
#include "frame/response_spectrum.h"
#include "host/core/plugin_host.h"

namespace yorl::plot {

using common::ParameterValueSet;

// Drives a started machine as the host does, one block per tick, with a unit impulse at sample 0
// and silence after it; `values` are written on the first tick. Non-finite output is kept as it is.
std::vector<double> MeasureImpulseResponse(host::HostedMachine& machine, const ParameterValueSet& values,
                                           int32_t samplesPerTick, std::size_t length);

// The spectrum in bands and the part worth showing, as the editors draw them too.
using yorl::MagnitudeBand;
using yorl::MagnitudeResponse;
using yorl::ShownLength;

}  // namespace yorl::plot

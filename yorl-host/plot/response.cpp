/*
 * Sends a unit impulse through a chain of machines tick by tick and collects what the last one
 * gives; a single machine is handled as a chain of one. A separate helper picks the loudest band
 * of a finished spectrum.
 */
#include "yorl-host/plot/response.h"

#include <algorithm>

namespace yorl::plot {

std::vector<double> MeasureImpulseResponse(host::HostedMachine& machine, const ParameterValueSet& values,
                                           int32_t samplesPerTick, std::size_t length) {
  host::HostedMachine* const machines[] = {&machine};
  return MeasureImpulseResponse(machines, std::span<const ParameterValueSet>(&values, 1), samplesPerTick, length);
}

std::vector<double> MeasureImpulseResponse(std::span<host::HostedMachine* const> machines,
                                           std::span<const ParameterValueSet> values, int32_t samplesPerTick,
                                           std::size_t length) {
  std::vector<double> response;
  response.reserve(length);
  // The one buffer carries the signal down the chain: each machine replaces its input with its
  // output. samplesPerTick must be at least 1.
  std::vector<float> block(static_cast<std::size_t>(samplesPerTick));
  const ParameterValueSet noChange;
  for (bool firstTick = true; response.size() < length; firstTick = false) {
    // The last block may be short: 1000 samples at 256 per tick run as 256, 256, 256 and 232.
    auto count = static_cast<int32_t>(std::min<std::size_t>(block.size(), length - response.size()));
    std::fill(block.begin(), block.end(), 0.0f);
    if (firstTick) block[0] = 1.0f;
    for (std::size_t k = 0; k < machines.size(); ++k) {
      machines[k]->Apply(firstTick ? values[k] : noChange);
      // A false return counts as silence, and the machines after it still run on that.
      if (!machines[k]->ProcessBlock(block.data(), count, ModeInput | ModeOutput)) {
        std::fill(block.begin(), block.end(), 0.0f);
      }
    }
    response.insert(response.end(), block.begin(), block.begin() + count);
  }
  return response;
}

MagnitudeBand LoudestBand(const std::vector<MagnitudeBand>& bands) {
  // The first of the loudest, so that a silent response is "near" the lowest band, as the page
  // says it; no band at all is silence at 0 Hz, as the spectrum clamps it.
  if (bands.empty()) return {0.0, -400.0, -400.0};
  MagnitudeBand loudest = bands.front();
  for (const MagnitudeBand& band : bands) {
    if (band.highDb > loudest.highDb) loudest = band;
  }
  return loudest;
}

}  // namespace yorl::plot

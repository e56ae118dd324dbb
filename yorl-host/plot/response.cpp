#include "yorl-host/plot/response.h"

#include <algorithm>

namespace yorl::plot {

std::vector<double> MeasureImpulseResponse(host::HostedMachine& machine, const ParameterValueSet& values,
                                           int32_t samplesPerTick, std::size_t length) {
  std::vector<double> response;
  response.reserve(length);
  std::vector<float> block(static_cast<std::size_t>(samplesPerTick));
  for (bool firstTick = true; response.size() < length; firstTick = false) {
    auto count = static_cast<int32_t>(std::min<std::size_t>(block.size(), length - response.size()));
    std::fill(block.begin(), block.end(), 0.0f);
    if (firstTick) block[0] = 1.0f;
    machine.Apply(firstTick ? values : ParameterValueSet{});
    if (!machine.ProcessBlock(block.data(), count, ModeInput | ModeOutput)) {
      std::fill(block.begin(), block.end(), 0.0f);
    }
    response.insert(response.end(), block.begin(), block.begin() + count);
  }
  return response;
}

}  // namespace yorl::plot

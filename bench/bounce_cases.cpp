// The bounce echo's cases: its starting state, its longest and farthest train, and recording only.
#include "bench/cases.h"
#include "bench/reference/bounce_reference.h"

namespace yorl::bench {
namespace {

Case BounceCase(std::string name, std::optional<uint32_t> deltaT, std::optional<uint32_t> attenuation,
                int32_t mode) {
  Case c;
  c.name = "bounce/" + std::move(name);
  c.plugin = "Yorl Sprunde";
  if (deltaT || attenuation) c.values = {deltaT, attenuation};
  c.mode = mode;
  c.reference = [deltaT, attenuation] {
    auto processor = std::make_unique<ReferenceProcessor<reference::BounceReference>>();
    processor->reference.ApplyParameters(deltaT.value_or(reference::BounceReference::DeltaTNoValue),
                                         attenuation.value_or(reference::BounceReference::AttenuationNoValue));
    return processor;
  };
  c.signal = [mode] { return NoiseSignal(mode); };
  return c;
}

}  // namespace

std::vector<Case> BounceCases() {
  return {
      BounceCase("start-13-taps", {}, {}, ModeInput | ModeOutput),
      BounceCase("farthest-40-taps", 65534, 192, ModeInput | ModeOutput),
      BounceCase("input-only", {}, {}, ModeInput),
  };
}

}  // namespace yorl::bench

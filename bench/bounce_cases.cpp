// The bounce echo's cases: its starting state, its longest and farthest train, both again over
// noise with one sample in 20 subnormal (as a filter's tail would mix in), and recording only.
//
// The tap-train cases run at the widest vector width the processor has, and again at each
// narrower one (the machine forced to it), the width in their names. Beside the plain reference
// each has a floor at the same width: the machine's kernel (the exact one for the subnormal cases)
// doing exactly the train's widenings, multiplies and adds for every output sample, with its taps
// reading one small buffer that stays in the first-level cache, nothing else around it (not even
// the prefetching of far taps). Every case counts the blocks that raise MXCSR's denormal-operand
// or underflow flag.
#include <cstring>
#include <memory>
#include <vector>

#include "bench/cases.h"
#include "bench/echo_floor.h"
#include "bench/reference/bounce_reference.h"
#include "machines/sprunde/bounce_echo.h"

namespace yorl::bench {

std::vector<double> EchoTrainGains(int32_t attenuation, int32_t delaySamples) {
  const float r = static_cast<float>(attenuation) * (1.0f / 256.0f);
  const float d = static_cast<float>(delaySamples);
  std::vector<double> gains;
  double g = 1.0;
  do {
    g = g * r;
    gains.push_back(g);
  } while (d * g > 1.0);
  return gains;
}

namespace {

class EchoFloor : public Processor {
 public:
  EchoFloor(EchoWidth width, const std::vector<double>& gains, bool storeFirst, bool exact)
      : kernel_(EchoKernelOf(width, true, storeFirst, false, exact)), buffer_(2 * Chunk + Spread * MaxTaps + 8, 0.25f) {
    for (size_t k = 0; k < gains.size(); ++k) {
      gainPairs_.push_back(gains[k]);
      gainPairs_.push_back(gains[k]);
      // Past the slots the inputs go to, so that no tap reads a value just stored.
      offset_.push_back(Chunk + Spread * static_cast<int32_t>(k));
    }
  }

  bool ProcessBlock(float* samples, int32_t count, int32_t) override {
    EchoRun run = {};
    run.at = buffer_.data() + Chunk - 1;
    run.offset = offset_.data();
    run.gainPairs = gainPairs_.data();
    run.taps = static_cast<int32_t>(offset_.size());
    for (int32_t i = 0; i < count; i += Chunk) {
      run.samples = samples + i;
      run.count = count - i < Chunk ? count - i : Chunk;
      kernel_(run);
    }
    return true;
  }

 private:
  static constexpr int32_t Chunk = 256;  // samples per kernel call, inputs stored below the taps' data
  static constexpr int32_t Spread = 5;   // floats between neighbouring taps, all alignments in turn
  EchoKernel kernel_;
  std::vector<float> buffer_;
  std::vector<double> gainPairs_;
  std::vector<int32_t> offset_;
};

}  // namespace

std::unique_ptr<Processor> EchoFloorOf(EchoWidth width, const std::vector<double>& gains, bool storeFirst, bool exact) {
  return std::make_unique<EchoFloor>(width, gains, storeFirst, exact);
}

namespace {

Case BounceCase(std::string name, std::optional<uint32_t> deltaT, std::optional<uint32_t> attenuation, int32_t mode) {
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
  c.countSubnormalFlags = true;
  return c;
}

// The noise of NoiseSignal with every 20th sample replaced by a subnormal of the same sign, its
// fraction from the noise's own bits.
Signal SubnormalNoiseSignal() {
  auto noise = std::make_shared<std::vector<float>>(1 << 17);
  NoiseSignal(ModeInput | ModeOutput).fill(noise->data(), static_cast<int32_t>(noise->size()));
  for (size_t i = 7; i < noise->size(); i += 20) {
    uint32_t bits;
    std::memcpy(&bits, &(*noise)[i], sizeof bits);
    bits = (bits & 0x807fffffu) | 1u;
    std::memcpy(&(*noise)[i], &bits, sizeof bits);
  }
  return CycledSignal(noise);
}

// A tap-train case at `width`, with its floor; with `subnormal` over SubnormalNoiseSignal.
Case TrainCase(std::string name, std::optional<uint32_t> deltaT, std::optional<uint32_t> attenuation, EchoWidth width,
               bool subnormal = false) {
  Case c = BounceCase(std::move(name) + "-" + EchoWidthName(width), deltaT, attenuation, ModeInput | ModeOutput);
  if (subnormal) c.signal = SubnormalNoiseSignal;
  c.configure = [width](MachineBase& machine) { static_cast<BounceEcho&>(machine).width = width; };
  reference::BounceReference settings;
  settings.ApplyParameters(deltaT.value_or(reference::BounceReference::DeltaTNoValue),
                           attenuation.value_or(reference::BounceReference::AttenuationNoValue));
  const std::vector<double> gains = EchoTrainGains(settings.attenuation(), settings.delaySamples());
  // Only the farthest trains come within a group of the ring's length.
  const bool storeFirst = settings.delaySamples() * 4 <= RingLength - EchoGroupLimit;
  c.floor = [width, gains, storeFirst, subnormal]() -> std::unique_ptr<Processor> {
    return EchoFloorOf(width, gains, storeFirst, subnormal);
  };
  return c;
}

}  // namespace

std::vector<Case> BounceCases() {
  std::vector<Case> cases;
  std::vector<EchoWidth> widths = {WidestEchoWidth()};
  if (widths[0] != EchoWidth::Sse2) widths.push_back(EchoWidth::Sse2);
  for (EchoWidth width : widths) cases.push_back(TrainCase("start-13-taps", {}, {}, width));
  for (EchoWidth width : widths) cases.push_back(TrainCase("farthest-40-taps", 65534, 192, width));
  for (EchoWidth width : widths) cases.push_back(TrainCase("subnormal-13-taps", {}, {}, width, true));
  for (EchoWidth width : widths) cases.push_back(TrainCase("subnormal-40-taps", 65534, 192, width, true));
  cases.push_back(BounceCase("input-only", {}, {}, ModeInput));
  return cases;
}

}  // namespace yorl::bench

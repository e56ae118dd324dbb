// The coefficient filter's cases: noise at the starting state, and a tail of silence after a loud
// block, once while it decays in the normal range and once when it has reached the subnormal range.
//
// Beside the plain reference each case has a floor: the same recursion with nothing else in the
// loop, coefficients and history in registers. Its time is the latency of one sample's chain of
// dependent operations (y1 widened, times a1, two subtractions, rounded to float), which no
// implementation of these bits can beat.
#include <cfloat>
#include <cmath>

#include "bench/cases.h"
#include "bench/reference/filter_reference.h"

namespace yorl::bench {
namespace {

using reference::FilterReference;

// The recursion alone. Mode 0 and the input-only modes do not occur in the filter's cases.
class FilterFloor : public Processor {
 public:
  explicit FilterFloor(const FilterReference& r) : r_(r) {}

  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override {
    if (mode & ModeInput) {
      Run<true>(samples, count);
    } else {
      Run<false>(samples, count);
    }
    return true;
  }

 private:
  template <bool Input>
  void Run(float* __restrict samples, int32_t count) {
    const double b0 = r_.b0, a1 = r_.a1, b1 = r_.b1, a2 = r_.a2, b2 = r_.b2;
    float x1 = r_.x1, x2 = r_.x2, y1 = r_.y1, y2 = r_.y2;
    for (int32_t i = 0; i < count; ++i) {
      const float x = Input ? samples[i] : 0.0f;
      const float y = static_cast<float>(b2 * x2 + b0 * x + b1 * x1 - a1 * y1 - a2 * y2);
      samples[i] = y;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
    }
    r_.x1 = x1;
    r_.x2 = x2;
    r_.y1 = y1;
    r_.y2 = y2;
  }

  FilterReference r_;
};

FilterReference ReferenceAt(const std::vector<std::optional<uint32_t>>& values) {
  FilterReference r;
  if (!values.empty()) {
    uint32_t raw[5];
    for (int i = 0; i < 5; ++i) raw[i] = values[i].value_or(FilterReference::NoValue);
    r.ApplyParameters(raw);
  }
  return r;
}

// Silence after a block of full-scale noise, output only. With `untilSubnormal` the prime runs
// the tail on until the last output lies below the smallest normal float; otherwise the tail is
// measured from the loud block on, and primed afresh long before it could get that low.
Signal TailSignal(bool untilSubnormal) {
  Signal signal;
  signal.prime = [untilSubnormal](Processor& processor, int32_t blockSize) {
    std::vector<float> block(blockSize);
    NoiseSignal(ModeInput | ModeOutput).fill(block.data(), blockSize);
    processor.ProcessBlock(block.data(), blockSize, ModeInput | ModeOutput);
    if (!untilSubnormal) return;
    // From the loudest output the starting state's pole takes about 3 million samples to get there.
    for (long done = 0; done < 100'000'000 && !(std::fabs(block[blockSize - 1]) < FLT_MIN); done += blockSize) {
      processor.ProcessBlock(block.data(), blockSize, ModeOutput);
    }
  };
  // About a million samples: the tail falls by some 14 decades, far from the subnormal range.
  if (!untilSubnormal) signal.primeEverySamples = 1 << 20;
  signal.fill = [](float* block, int32_t count) { std::fill(block, block + count, 0.0f); };
  signal.refill = false;
  return signal;
}

Case FilterCase(std::string name, std::vector<std::optional<uint32_t>> values, int32_t mode,
                std::function<Signal()> signal) {
  Case c;
  c.name = "filter/" + std::move(name);
  c.plugin = "Yorl Tavrin";
  c.values = values;
  c.mode = mode;
  c.reference = [values] {
    auto processor = std::make_unique<ReferenceProcessor<FilterReference>>();
    processor->reference = ReferenceAt(values);
    return processor;
  };
  c.floor = [values]() -> std::unique_ptr<Processor> { return std::make_unique<FilterFloor>(ReferenceAt(values)); };
  c.signal = std::move(signal);
  return c;
}

}  // namespace

std::vector<Case> FilterCases() {
  std::vector<Case> cases = {
      FilterCase("start-noise", {}, ModeInput | ModeOutput, [] { return NoiseSignal(ModeInput | ModeOutput); }),
      FilterCase("tail-normal", {}, ModeOutput, [] { return TailSignal(false); }),
      FilterCase("tail-subnormal", {}, ModeOutput, [] { return TailSignal(true); }),
  };
  for (Case& c : cases) c.countSubnormalFlags = c.name.starts_with("filter/tail");
  return cases;
}

}  // namespace yorl::bench

// ProcessChannels beside one machine per channel: the same bits, results and history.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "host/probes/in_process/float_status.h"
#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/named_settings.h"

namespace yorl::test {
namespace {

// A machine at the starting state, or with a named setting applied as a host applies it.
CoefficientFilter MachineAt(const NamedSetting* setting) {
  CoefficientFilter machine;
  if (setting != nullptr) {
    const uint32_t* v = setting->values;
    machine.parameterValues = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                               static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4])};
    machine.ApplyParameters();
  }
  return machine;
}

std::vector<uint32_t> HistoryBits(const CoefficientFilter& m) {
  return {std::bit_cast<uint32_t>(m.x1), std::bit_cast<uint32_t>(m.x2), std::bit_cast<uint32_t>(m.y1),
          std::bit_cast<uint32_t>(m.y2)};
}

// Noise with subnormal, tiny and huge samples among it, and now and then a NaN or an infinity.
std::vector<float> Block(std::mt19937& random, int32_t count) {
  auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
  std::vector<float> block(static_cast<size_t>(count));
  for (float& s : block) {
    const uint32_t sign = uniform(0, 1) << 31;
    switch (uniform(0, 19)) {
      case 0: s = std::bit_cast<float>(sign | uniform(1, 0x007fffff)); break;           // subnormal
      case 1: s = std::bit_cast<float>(sign | uniform(0x00800000, 0x02ffffff)); break;  // smallest normals
      case 2: s = std::bit_cast<float>(sign | uniform(0, 1)); break;                    // zero, or nearly
      case 3: s = uniform(0, 199) == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.0f; break;
      case 4: s = uniform(0, 199) == 0 ? std::bit_cast<float>(sign | 0x7f800000u) : 3e38f; break;
      default: s = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    }
  }
  return block;
}


// Every named setting and the starting state, each channel at a different one, at every block
// size, two and three channels (the third played alone), over blocks in all four modes (output
// alone: the tail of silence) whose outputs reach the subnormal range and beyond the finite one.
TEST(ChannelsTest, GivesOneMachinePerChannelsBitsResultsAndHistory) {
  std::vector<const NamedSetting*> settings = {nullptr};
  for (const NamedSetting& s : coefficientFilterSettings) settings.push_back(&s);
  std::mt19937 random(5);
  for (int32_t channels : {2, 3}) {
    for (size_t first = 0; first < settings.size(); ++first) {
      for (int32_t count : {1, 37, 64, 1024, 4096}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels from setting " << first << ", blocks of " << count);
        std::vector<CoefficientFilter> alone, together;
        for (int32_t c = 0; c < channels; ++c) {
          alone.push_back(MachineAt(settings[(first + c) % settings.size()]));
          together.push_back(alone.back());
        }
        std::vector<CoefficientFilter*> machines;
        for (CoefficientFilter& m : together) machines.push_back(&m);
        const int32_t blocks = count >= 1024 ? 12 : 200;
        for (int32_t b = 0; b < blocks; ++b) {
          const int32_t pick = static_cast<int32_t>(random() % 8);
          const int32_t mode = pick < 4 ? ModeInput | ModeOutput : pick == 4 ? ModeOutput : pick - 5;
          std::vector<std::vector<float>> expected, played;
          std::vector<float*> samples;
          for (int32_t c = 0; c < channels; ++c) {
            expected.push_back(Block(random, count));
            played.push_back(expected.back());
          }
          for (auto& block : played) samples.push_back(block.data());
          bool expectedResult = false;
          for (int32_t c = 0; c < channels; ++c) {
            expectedResult = alone[c].ProcessBlock(expected[c].data(), count, mode);
          }
          namespace fs = probes::in_process::float_status;
          const fs::Watch watch;
          const bool result = ProcessChannels(machines.data(), samples.data(), channels, count, mode);
          const fs::Observation seen = watch.End();
          ASSERT_FALSE(seen.controlChanged()) << "block " << b;
          const uint32_t flags = seen.flags;
          ASSERT_EQ(result, expectedResult) << "block " << b << ", mode " << mode;
          ASSERT_EQ(flags, 0u) << "block " << b;
          for (int32_t c = 0; c < channels; ++c) {
            for (int32_t i = 0; i < count; ++i) {
              // A NaN's sign and payload are the compiler's choice of operand order, not the
              // arithmetic's, in the mono machine as in any other build of it.
              const float p = played[c][i], e = expected[c][i];
              ASSERT_TRUE(std::bit_cast<uint32_t>(p) == std::bit_cast<uint32_t>(e) || (std::isnan(p) && std::isnan(e)))
                  << "block " << b << ", mode " << mode << ", channel " << c << ", sample " << i << ": " << std::hexfloat
                  << p << ", expected " << e;
            }
            ASSERT_EQ(HistoryBits(together[c]), HistoryBits(alone[c])) << "block " << b << ", channel " << c;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace yorl::test

// The PCM quantiser of sound/, on its own: what a reader takes from a PCM file, a writer of the same
// encoding gives back unchanged, step for step; beyond full scale it clips, and NaN is silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "yorl-host/sound/quantiser.h"

namespace yorl::test {
namespace {

// libsndfile hands PCM over as 32-bit integers with the sample in the top bits.
int32_t Step(int64_t value, int bits) { return static_cast<int32_t>(value * (int64_t{1} << (32 - bits))); }

// Up to 24 bits, which a float holds exactly (32-bit PCM keeps its top 24).
TEST(QuantiserTest, EveryStepReadComesBackUnchanged) {
  for (int bits : {8, 16, 24}) {
    const int64_t lowest = -(int64_t{1} << (bits - 1)), highest = (int64_t{1} << (bits - 1)) - 1;
    // Every step of 8 and 16 bits; of 24, both ends and a stride that meets every low bit.
    const int64_t stride = bits <= 16 ? 1 : 97;
    std::vector<int32_t> pcm;
    for (int64_t v = lowest; v <= highest; v += stride) pcm.push_back(Step(v, bits));
    pcm.push_back(Step(highest, bits));
    std::vector<float> samples(pcm.size());
    sound::PcmToFloat(pcm.data(), samples.data(), pcm.size());
    std::vector<int32_t> back(pcm.size());
    sound::QuantiseToPcm(samples.data(), back.data(), samples.size(), bits);
    for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(back[i], pcm[i]) << bits << " bits, sample " << i;
  }
}

TEST(QuantiserTest, OutOfRangeClipsAndNonFiniteIsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float sample;
    int64_t step;  // in 16-bit steps
  };
  const Case cases[] = {
      {1.0f, 32767},   {1.5f, 32767},    {-1.0f, -32768}, {-1.5f, -32768},
      {inf, 0},        {-inf, 0},        {nan, 0},        {-nan, 0},
      {0.5f, 16384},   // 16384.0 exactly
      {0.5f / 16384 * 2.5f, 2},          // a half step rounds to even
      {0.5f / 16384 * 3.5f, 4},
  };
  for (const Case& c : cases) {
    int32_t pcm = 1;
    sound::QuantiseToPcm(&c.sample, &pcm, 1, 16);
    EXPECT_EQ(pcm, Step(c.step, 16)) << c.sample;
  }
}

}  // namespace
}  // namespace yorl::test

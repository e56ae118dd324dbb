// An instance of the DAW editions' core in stereo beside one mono instance per channel, built with
// one machine's record as an edition library is: the same bits whether or not the machine plays
// its channels in one pass, at every block size, with changes inside blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "editions/common/edition_core.h"
#include "tests/same_sample.h"

namespace yorl::edition {
namespace {

// Noise with subnormal, tiny and huge samples among it, and now and then a NaN or an infinity.
std::vector<float> Noise(std::mt19937& random, size_t count) {
  auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
  std::vector<float> noise(count);
  for (float& s : noise) {
    const uint32_t sign = uniform(0, 1) << 31;
    switch (uniform(0, 19)) {
      case 0: s = std::bit_cast<float>(sign | uniform(1, 0x007fffff)); break;           // subnormal
      case 1: s = std::bit_cast<float>(sign | uniform(0x00800000, 0x02ffffff)); break;  // smallest normals
      case 2: s = uniform(0, 299) == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.0f; break;
      case 3: s = uniform(0, 299) == 0 ? std::bit_cast<float>(sign | 0x7f800000u) : 3e38f; break;
      default: s = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    }
  }
  return noise;
}

// Every parameter moved at a few samples: to another setting's value, and two at one sample.
std::vector<Change> Changes(int setting) {
  const NamedSetting& other = thisEdition.settings[(setting + 1) % thisEdition.settingCount];
  std::vector<Change> changes;
  for (int i = 0; i < ParameterCount(); ++i) changes.push_back({1000, i, other.values[i]});
  changes.push_back({2049, ParameterCount() - 1, static_cast<uint32_t>(Parameter(ParameterCount() - 1).minValue)});
  changes.push_back({2049, 0, static_cast<uint32_t>(Parameter(0).maxValue)});
  changes.push_back({5001, 0, thisEdition.settings[setting].values[0]});
  return changes;
}

// `frames` of each channel through an instance of `channels.size()` channels at a named setting,
// in blocks of `block` frames with `changes` at their samples, in place.
void Play(std::vector<std::vector<float>>& channels, int setting, uint32_t block, const std::vector<Change>& changes) {
  Instance instance;
  ASSERT_TRUE(instance.Create(static_cast<int>(channels.size())));
  instance.LoadSetting(setting);
  instance.Activate(44100.0);
  const uint32_t frames = static_cast<uint32_t>(channels[0].size());
  size_t next = 0;
  for (uint32_t start = 0; start < frames; start += block) {
    const uint32_t count = std::min(block, frames - start);
    float* buffers[MaxChannels] = {};
    for (size_t c = 0; c < channels.size(); ++c) buffers[c] = channels[c].data() + start;
    instance.Play(buffers, buffers, count, [&](Change& change) {
      if (next == changes.size() || changes[next].time >= start + count) return false;
      change = changes[next++];
      change.time -= start;
      return true;
    });
  }
}

TEST(EditionChannels, StereoIsOneMonoInstancePerChannelBitForBit) {
  std::mt19937 random(46);
  constexpr size_t frames = 12000;  // past the echo's first repeats
  for (int setting = 0; setting < thisEdition.settingCount; ++setting) {
    const std::vector<float> left = Noise(random, frames), right = Noise(random, frames);
    for (bool changing : {false, true}) {
      const std::vector<Change> changes = changing ? Changes(setting) : std::vector<Change>{};
      for (uint32_t block : {1u, 37u, 64u, 1024u, 4096u}) {
        SCOPED_TRACE(::testing::Message() << "setting " << thisEdition.settings[setting].name << ", blocks of " << block
                                          << (changing ? ", changes inside blocks" : ""));
        std::vector<std::vector<float>> stereo = {left, right}, monoLeft = {left}, monoRight = {right};
        Play(stereo, setting, block, changes);
        Play(monoLeft, setting, block, changes);
        Play(monoRight, setting, block, changes);
        const std::vector<float>* mono[] = {&monoLeft[0], &monoRight[0]};
        for (int c = 0; c < 2; ++c) {
          for (size_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(test::SameSample(stereo[c][i], (*mono[c])[i]))
                << std::hex << std::bit_cast<uint32_t>(stereo[c][i]) << " against "
                << std::bit_cast<uint32_t>((*mono[c])[i]) << std::dec << ": channel " << c << ", frame " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace yorl::edition

// The filter in stereo: one machine per channel, each block played channel after channel, beside
// ProcessChannels, which plays both channels side by side, and beside one machine in mono, in one
// run. Nanoseconds per frame at each block size: the median over interleaved rounds (the order of
// the sides turning from round to round), each side about 20 ms a round. Every block is refilled
// from the same noise first, on every side alike.
//
//   filter_channels [--rounds=N] [--blocks=64,256,4096]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/named_settings.h"

namespace {

using yorl::CoefficientFilter;
using Clock = std::chrono::steady_clock;

CoefficientFilter LowPass() {
  CoefficientFilter machine;
  const uint32_t* v = yorl::coefficientFilterSettings[1].values;  // "low-pass"
  machine.parameterValues = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                             static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4])};
  machine.ApplyParameters();
  return machine;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  std::vector<int32_t> sizes = {64, 256, 4096};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--blocks=", 9) == 0) {
      sizes.clear();
      for (char* p = argv[i] + 9; *p != 0;) {
        sizes.push_back(static_cast<int32_t>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    } else {
      std::fprintf(stderr, "usage: filter_channels [--rounds=N] [--blocks=64,256,4096]\n");
      return 2;
    }
  }
  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::printf("%-8s %14s %14s %14s %10s %10s\n", "block", "mono", "stereo, apart", "stereo, lanes", "apart/mono",
              "lanes/mono");
  for (int32_t size : sizes) {
    std::vector<float> source(2 * static_cast<size_t>(size));
    for (float& s : source) s = noise(random);
    std::vector<float> left(size), right(size);
    CoefficientFilter mono = LowPass(), apart[2] = {LowPass(), LowPass()}, lanes[2] = {LowPass(), LowPass()};
    CoefficientFilter* machines[2] = {&lanes[0], &lanes[1]};
    float* samples[2] = {left.data(), right.data()};
    const int32_t both = yorl::ModeInput | yorl::ModeOutput;
    auto fill = [&](int channels) {
      std::memcpy(left.data(), source.data(), size * sizeof(float));
      if (channels == 2) std::memcpy(right.data(), source.data() + size, size * sizeof(float));
    };
    struct Side {
      int channels;
      std::function<void()> block;
      std::vector<double> perFrame;
    };
    Side sides[] = {
        {1, [&] { mono.ProcessBlock(left.data(), size, both); }, {}},
        {2, [&] {
           apart[0].ProcessBlock(left.data(), size, both);
           apart[1].ProcessBlock(right.data(), size, both);
         }, {}},
        {2, [&] { yorl::ProcessChannels(machines, samples, 2, size, both); }, {}},
    };
    const long blocks = std::max<long>(1, 4'000'000 / size);  // some 20 ms a side
    std::vector<double> apartRatio, lanesRatio;
    for (int r = 0; r < rounds; ++r) {
      double seconds[3];
      for (int k = 0; k < 3; ++k) {
        const int s = (k + r) % 3;
        const auto start = Clock::now();
        for (long b = 0; b < blocks; ++b) {
          fill(sides[s].channels);
          sides[s].block();
        }
        seconds[s] = std::chrono::duration<double>(Clock::now() - start).count();
        sides[s].perFrame.push_back(seconds[s] * 1e9 / (static_cast<double>(blocks) * size));
      }
      apartRatio.push_back(seconds[1] / seconds[0]);
      lanesRatio.push_back(seconds[2] / seconds[0]);
    }
    std::printf("%-8d %14.3f %14.3f %14.3f %9.2fx %9.2fx\n", size, Median(sides[0].perFrame),
                Median(sides[1].perFrame), Median(sides[2].perFrame), Median(apartRatio), Median(lanesRatio));
  }
  return 0;
}

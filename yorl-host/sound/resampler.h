// Changing a sound's sample rate with libsoxr, its very-high-quality recipe, on interleaved
// 32-bit floats: render's --rate, after the machines, which run at the input's rate.
#pragma once

#include <sndfile.h>

#include <vector>

struct soxr;

namespace yorl::sound {

class Resampler {
 public:
  // Fails with one line when libsoxr refuses the rates.
  Resampler(int channels, double inputRate, double outputRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Takes `frames` frames and appends to `out` what is ready at the new rate.
  void Process(const float* interleaved, sf_count_t frames, std::vector<float>& out);
  // Appends the rest, once the input has ended.
  void Flush(std::vector<float>& out);

 private:
  soxr* soxr_ = nullptr;
  int channels_;
  double ratio_;
};

}  // namespace yorl::sound

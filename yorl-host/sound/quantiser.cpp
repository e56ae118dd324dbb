/*
 * Converts between 32-bit PCM words and floats over full scale, in both directions by a power of
 * two.
 */
#include "yorl-host/sound/quantiser.h"

#include <sndfile.h>

#include <cmath>

namespace yorl::sound {

int PcmBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
  }
}

void PcmToFloat(const int32_t* pcm, float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(pcm[i] / 2147483648.0);
}

void QuantiseToPcm(const float* samples, int32_t* pcm, std::size_t count, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  const int shift = 32 - bits;
  for (std::size_t i = 0; i < count; ++i) {
    double step = std::nearbyint(static_cast<double>(samples[i]) * scale);
    // Left in, a NaN would come out of fmax as -scale, a full-scale click.
    if (!std::isfinite(step)) step = 0.0;
    // At 16 bits, 1.0 gives step 32768 and is clipped to 32767, then shifted up 16 bits to
    // 0x7FFF0000.
    step = std::fmin(std::fmax(step, -scale), scale - 1.0);
    pcm[i] = static_cast<int32_t>(static_cast<int64_t>(step) * (int64_t{1} << shift));
  }
}

}  // namespace yorl::sound

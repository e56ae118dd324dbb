// PCM samples between libsndfile's 32-bit integers (the sample in the top bits) and our floats:
// in, the exact value over full scale (16-bit 0x4000 is 0.5); out, rounded to the nearest step and
// clipped to full scale, so that what was read from a file of an encoding is written back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yorl::sound {

// Bits of a PCM encoding (a libsndfile format), 0 for any other.
int PcmBits(int format);

void PcmToFloat(const int32_t* pcm, float* samples, std::size_t count);
// `bits` is 8 to 32; NaN and the infinities become 0.
void QuantiseToPcm(const float* samples, int32_t* pcm, std::size_t count, int bits);

}  // namespace yorl::sound

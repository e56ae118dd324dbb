// The bounce echo written the plain way, step by step: for every output sample the tap train is
// worked out afresh, tap by tap, and each tap finds its ring position by a remainder.
//
// Slow on purpose. The tests hold the machine to it bit for bit, and the benchmarks measure the
// machine against it. It keeps to itself: no plug-in, no frame, nothing of the machine's code.
#pragma once

#include <cstdint>
#include <vector>

namespace yorl::reference {

class BounceReference {
 public:
  static constexpr int32_t RingLength = 352800;
  static constexpr double DeltaTFactor = 1.3458662678914761;  // nearest double to 88200 / 65534
  static constexpr uint32_t DeltaTNoValue = 65535;
  static constexpr uint32_t AttenuationNoValue = 255;

  // The starting state: delay 5512, attenuation 128, an empty ring, the first sample at 0.
  BounceReference() : ring_(RingLength, 0.0f) {}

  // Raw values as a host writes them; a noValue leaves its setting alone, nothing is clamped.
  void ApplyParameters(uint32_t deltaT, uint32_t attenuationValue) {
    if (attenuationValue != AttenuationNoValue) attenuation_ = static_cast<int32_t>(attenuationValue);
    if (deltaT != DeltaTNoValue) delaySamples_ = static_cast<int32_t>(deltaT * DeltaTFactor);
  }

  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    if (mode == 0) return false;
    const bool input = (mode & 1) != 0;
    const bool output = (mode & 2) != 0;
    for (int32_t i = 0; i < count; ++i) {
      const float x = input ? samples[i] : 0.0f;
      ring_[writeIndex_] = x;
      if (--writeIndex_ < 0) writeIndex_ = RingLength - 1;
      if (!output) continue;

      const float r = static_cast<float>(attenuation_) * (1.0f / 256.0f);
      const float d = static_cast<float>(delaySamples_);
      double a = x;
      double g = 1.0;
      int32_t f = 0;
      do {
        // The 64-bit product only matters above the declared attenuations (193..254), where a
        // 32-bit one could overflow; there the distances are taken modulo the ring.
        f = delaySamples_ + static_cast<int32_t>(int64_t{attenuation_} * f / 256);
        g = g * r;
        a = a + g * ring_[(writeIndex_ + 1 + f) % RingLength];
      } while (d * g > 1.0);
      samples[i] = static_cast<float>(a);
    }
    return output;
  }

  int32_t attenuation() const { return attenuation_; }
  int32_t delaySamples() const { return delaySamples_; }
  int32_t writeIndex() const { return writeIndex_; }
  // Stores the next sample at `index`, the ring left as it is: lets a test start a block anywhere.
  void MoveWriteIndex(int32_t index) { writeIndex_ = index; }

 private:
  int32_t attenuation_ = 128;
  int32_t delaySamples_ = 5512;
  std::vector<float> ring_;
  int32_t writeIndex_ = 0;
};

}  // namespace yorl::reference

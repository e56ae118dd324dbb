// The coefficient filter written the plain way, step by step: parameters turned into coefficients
// one after another, and each sample worked out from the fields of the object.
//
// The tests hold the machine to it bit for bit, and the benchmarks measure the machine against it.
// It keeps to itself: no plug-in, no frame, nothing of the machine's code.
#pragma once

#include <cmath>
#include <cstdint>

namespace yorl::reference {

class FilterReference {
 public:
  static constexpr uint32_t NoValue = 65535;

  float b0 = 1.0f;
  float a1 = 0.999969482421875f;  // 1 - 2^-15
  float b1 = -1.0f;
  float a2 = 0.0f;
  float b2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

  // Raw values in parameter order (b0, a1 % 1+a2, b1, a2, b2); NoValue leaves a parameter alone.
  void ApplyParameters(const uint32_t (&v)[5]) {
    if (v[0] != NoValue) b0 = static_cast<float>((static_cast<double>(v[0]) - 32767.0) * 0x1p-14);
    if (v[1] != NoValue) {
      const double onePlusA2 = static_cast<double>(a2) + 1.0;
      a1 = static_cast<float>(onePlusA2 * (static_cast<double>(v[1]) - 32767.0) * 0x1p-15);
    }
    if (v[2] != NoValue) b1 = static_cast<float>((static_cast<double>(v[2]) - 32767.0) * 0x1p-14);
    if (v[3] != NoValue) {
      double scaled = static_cast<double>(v[3]) * static_cast<double>(a1);
      scaled = scaled * 0x1p-15;
      scaled = scaled / (static_cast<double>(a2) + 1.0);
      a1 = static_cast<float>(scaled);
      a2 = static_cast<float>((static_cast<double>(v[3]) - 32767.0) * 0x1p-15);
    }
    if (v[4] != NoValue) b2 = static_cast<float>((static_cast<double>(v[4]) - 32767.0) * 0x1p-14);
  }

  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    if (mode == 0) return false;
    for (int32_t i = 0; i < count; ++i) {
      const float x = (mode & 1) != 0 ? samples[i] : 0.0f;
      if ((mode & 2) != 0) {
        double y = static_cast<double>(b2) * static_cast<double>(x2);
        y = y + static_cast<double>(b0) * static_cast<double>(x);
        y = y + static_cast<double>(b1) * static_cast<double>(x1);
        y = y - static_cast<double>(a1) * static_cast<double>(y1);
        y = y - static_cast<double>(a2) * static_cast<double>(y2);
        samples[i] = static_cast<float>(y);
        y2 = y1;
        y1 = static_cast<float>(y);
      }
      x2 = x1;
      x1 = x;
    }
    // A history that is not finite is emptied after the block.
    if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2)) {
      x1 = x2 = y1 = y2 = 0.0f;
    }
    return (mode & 2) != 0;
  }
};

}  // namespace yorl::reference

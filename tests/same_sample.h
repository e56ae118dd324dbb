// Whether two outputs of the same arithmetic, played by two shapes of code (one channel at a time and
// channels side by side), are the same sample. They are bit for bit, but for one thing: where two
// NaNs meet in a sum or product, the one that comes through is the first operand's, and clang, unlike
// GCC, may swap the operands of an operation that commutes. A build by clang compares NaNs as NaNs.
#pragma once

#include <bit>
#include <cstdint>

namespace yorl::test {

inline bool SameSample(float a, float b) {
#if defined(__clang__)
  if (a != a && b != b) return true;
#endif
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

}  // namespace yorl::test

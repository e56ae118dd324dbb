// x86's NaNs on every processor. Where an operation on two numbers is invalid (infinity minus
// infinity, 0 times infinity), SSE2 gives the negative quiet NaN, ARM the positive one; a NaN
// operand comes through alike on both (ARM would prefer a signalling second operand to a quiet
// first one, but every NaN that the machines' double arithmetic meets is quiet, widened from a
// float). These operations give x86's bits everywhere; on x86 they are the plain ones.
#pragma once

#include <bit>
#include <cstdint>

namespace yorl {

#if defined(__aarch64__) || defined(__arm__)
inline constexpr bool InvalidNanDiffersFromX86 = true;
#else
inline constexpr bool InvalidNanDiffersFromX86 = false;
#endif

// `result` of an operation on `a` and `b`, with x86's NaN where the operation was invalid: the
// processor's own NaN with its sign set. Made from the result rather than from a constant, so that
// the compiler cannot fold later arithmetic on it by its own rules for NaNs.
inline double AsOnX86(double result, double a, double b) {
  if (InvalidNanDiffersFromX86 && result != result && a == a && b == b) [[unlikely]] {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(result) | 0x8000000000000000u);
  }
  return result;
}

inline double X86Add(double a, double b) { return AsOnX86(a + b, a, b); }
inline double X86Subtract(double a, double b) { return AsOnX86(a - b, a, b); }
inline double X86Multiply(double a, double b) { return AsOnX86(a * b, a, b); }

}  // namespace yorl

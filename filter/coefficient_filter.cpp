#include "filter/coefficient_filter.h"

#include <bit>
#include <cmath>

namespace yorl {
namespace {

// The raw value that means 0.
constexpr int32_t MidValue = 32767;

// b0, b1 and b2: (v - 32767) / 16384, exact in float.
float FeedForward(uint32_t v) { return static_cast<float>((static_cast<int32_t>(v) - MidValue) * 0x1p-14); }

}  // namespace

// y = x - x1 - (1 - 2^-15) y1 with empty history; not what the parameters' defaults give.
void CoefficientFilter::Initialize(uint32_t) {
  b0 = 1.0f;
  a1 = 0.999969482421875f;
  b1 = -1.0f;
  a2 = 0.0f;
  b2 = 0.0f;
  x1 = x2 = y1 = y2 = 0.0f;
}

// Every step in double precision, rounded to float once where it is stored.
void CoefficientFilter::ApplyParameters() {
  const ParameterValues& v = parameterValues;
  if (v.b0 != b0Parameter.noValue) b0 = FeedForward(v.b0);
  // A fraction of 1 + a2, with the a2 in force before this call.
  if (v.a1 != a1Parameter.noValue) {
    a1 = static_cast<float>((a2 + 1.0) * (static_cast<int32_t>(v.a1) - MidValue) * 0x1p-15);
  }
  if (v.b1 != b1Parameter.noValue) b1 = FeedForward(v.b1);
  // Rescales a1 by v * 2^-15 / (old a2 + 1) before a2 moves to (v - 32767) * 2^-15. The factor is
  // v, not the v + 1 of the new 1 + a2, so every application, a repeated one included, shrinks the
  // fraction a1 / (1 + a2) by v / (v + 1). Saved songs rely on that drift.
  if (v.a2 != a2Parameter.noValue) {
    a1 = static_cast<float>(v.a2 * static_cast<double>(a1) * 0x1p-15 / (a2 + 1.0));
    a2 = static_cast<float>((static_cast<int32_t>(v.a2) - MidValue) * 0x1p-15);
  }
  if (v.b2 != b2Parameter.noValue) b2 = FeedForward(v.b2);
}

namespace {

// Subnormal floats never reach the arithmetic: in the tail of a decay they would, at every sample,
// and many processors take a slow assist for each such operand or result. The history is kept in
// double, each value exactly the float that was stored, and the floats below the smallest normal
// one are formed from integers. The bits are those of the plain widening and rounding. The double
// arithmetic itself stays normal: a product of two floats, and any sum of such products, is zero or
// at least 2^-298.

bool IsSubnormal(uint32_t bits) { return (bits & 0x7fffffffu) - 1u < 0x007fffffu; }

// `value` widened exactly; a subnormal one as its integer fraction times 2^-149.
double Widen(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if (IsSubnormal(bits)) [[unlikely]] {
    const double magnitude = static_cast<int32_t>(bits & 0x007fffffu) * 0x1p-149;
    return (bits >> 31) != 0 ? -magnitude : magnitude;
  }
  return value;
}

// Its last bit is worth 2^-149, the step of the subnormal floats, and its low word is 0: added to a
// sum of magnitude below 2^-126 it rounds the sum to its float (to nearest, ties to even), the low
// word of the result is the signed number of steps, and subtracting it again is exact.
constexpr double SubnormalRounder = 0x1.8p-97;

// `sum` rounded to float, and that float exactly in double.
struct Rounded {
  float value;
  double wide;
};

Rounded Round(double sum) {
  if (!(std::fabs(sum) < 0x1p-126)) {  // NaN and infinities too
    const float value = static_cast<float>(sum);
    return {value, value};
  }
  // At most half the smallest step: a zero of the sum's sign.
  if (std::fabs(sum) <= 0x1p-150) {
    const double zero = std::copysign(0.0, sum);
    return {static_cast<float>(zero), zero};
  }
  const double shifted = sum + SubnormalRounder;
  const int32_t steps = static_cast<int32_t>(static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted)));
  // 2^23 steps is the smallest normal float, where the fraction's carry sets the exponent.
  const uint32_t bits = steps < 0 ? 0x80000000u | static_cast<uint32_t>(-steps) : static_cast<uint32_t>(steps);
  return {std::bit_cast<float>(bits), shifted - SubnormalRounder};
}

// The recursion for one pair of mode bits, the history in locals so that each store into the
// buffer does not force it to be reloaded.
template <bool Input, bool Output>
void Run(CoefficientFilter& f, float* samples, int32_t count) {
  const double b0 = Widen(f.b0), a1 = Widen(f.a1), b1 = Widen(f.b1), a2 = Widen(f.a2), b2 = Widen(f.b2);
  float x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2;
  double inPrevious = Widen(x1), inBefore = Widen(x2), outPrevious = Widen(y1), outBefore = Widen(y2);
  for (int32_t i = 0; i < count; ++i) {
    const float x = Input ? samples[i] : 0.0f;
    if constexpr (Output) {
      const double in = Widen(x);
      double sum = b2 * inBefore;
      sum += b0 * in;
      sum += b1 * inPrevious;
      sum -= a1 * outPrevious;
      sum -= a2 * outBefore;
      const Rounded y = Round(sum);
      samples[i] = y.value;
      y2 = y1;
      y1 = y.value;
      outBefore = outPrevious;
      outPrevious = y.wide;
      inBefore = inPrevious;
      inPrevious = in;
    }
    x2 = x1;
    x1 = x;
  }
  f.x1 = x1;
  f.x2 = x2;
  f.y1 = y1;
  f.y2 = y2;
}

}  // namespace

// The result is true exactly when output was written (ModeOutput set), whatever the samples are.
bool CoefficientFilter::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  if (mode == 0) return false;
  const bool input = (mode & ModeInput) != 0;
  const bool output = (mode & ModeOutput) != 0;
  if (output) {
    input ? Run<true, true>(*this, samples, count) : Run<false, true>(*this, samples, count);
  } else {
    input ? Run<true, false>(*this, samples, count) : Run<false, false>(*this, samples, count);
  }
  return output;
}

const char* CoefficientFilter::ParameterText(int32_t parameterIndex, int32_t) {
  switch (parameterIndex) {
    case 0: return FormatValueText(b0, 4);
    case 1: return FormatValueText(a1 / (a2 + 1.0), 4);
    case 2: return FormatValueText(b1, 4);
    case 3: return FormatValueText(a2, 4);
    case 4: return FormatValueText(b2, 4);
    default: return nullptr;
  }
}

}  // namespace yorl

#include "machines/tavrin/coefficient_filter.h"

#include "frame/sse2.h"
#include "frame/x86_nan.h"

#include <bit>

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

// Neither an infinity nor a NaN. From the bits: comparing a subnormal value would raise the
// denormal-operand flag.
bool IsFinite(float value) { return (std::bit_cast<uint32_t>(value) & 0x7f800000u) != 0x7f800000u; }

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

// The magnitude and the sign are taken with bit operations in the vector register, where the
// 32-bit compiler's own fabs and copysign go through memory and the x87 unit.
Rounded Round(double sum) {
  const __m128d wide = _mm_set_sd(sum);
  const double magnitude = _mm_cvtsd_f64(_mm_andnot_pd(_mm_set_sd(-0.0), wide));
  if (!(magnitude < 0x1p-126)) [[likely]] {  // NaN and infinities too
    const float value = static_cast<float>(sum);
    return {value, value};
  }
  // At most half the smallest step: a zero of the sum's sign.
  if (magnitude <= 0x1p-150) {
    const double zero = _mm_cvtsd_f64(_mm_and_pd(_mm_set_sd(-0.0), wide));
    return {static_cast<float>(zero), zero};
  }
  const double shifted = sum + SubnormalRounder;
  const int32_t steps = static_cast<int32_t>(static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted)));
  // 2^23 steps is the smallest normal float, where the fraction's carry sets the exponent.
  const uint32_t bits = steps < 0 ? 0x80000000u | static_cast<uint32_t>(-steps) : static_cast<uint32_t>(steps);
  return {std::bit_cast<float>(bits), shifted - SubnormalRounder};
}

// One sample's sum in x86's NaN arithmetic, in the recursion's order: where another processor's
// sum is a NaN, the one x86 gives.
struct Coefficients {
  double b0, b1, b2, a1, a2;
};
double X86Sum(Coefficients k, double in, double inNewer, double inOlder, double outNewer, double outOlder) {
  double sum = X86Multiply(k.b2, inOlder);
  sum = X86Add(sum, X86Multiply(k.b0, in));
  sum = X86Add(sum, X86Multiply(k.b1, inNewer));
  sum = X86Subtract(sum, X86Multiply(k.a1, outNewer));
  return X86Subtract(sum, X86Multiply(k.a2, outOlder));
}

// The recursion with output, over the whole block. Two samples a turn, the older history value
// of each pair taking the newer one in place, so that no value is moved from register to register
// on the way from one sample's output to the next sample's sum.
template <bool Input>
void Run(CoefficientFilter& f, float* samples, int32_t count) {
  const double b0 = Widen(f.b0), a1 = Widen(f.a1), b1 = Widen(f.b1), a2 = Widen(f.a2), b2 = Widen(f.b2);
  double inPrevious = Widen(f.x1), inBefore = Widen(f.x2), outPrevious = Widen(f.y1), outBefore = Widen(f.y2);
  // One sample from the history (older, newer); the older values are replaced by this sample's.
  auto step = [&](float* sample, double& inOlder, double inNewer, double& outOlder, double outNewer) {
    const double in = Input ? Widen(*sample) : 0.0;
    double sum = b2 * inOlder;
    sum += b0 * in;
    sum += b1 * inNewer;
    sum -= a1 * outNewer;
    sum -= a2 * outOlder;
    // A NaN: worked out again in x86's NaN arithmetic, where that differs (frame/x86_nan.h).
    if (InvalidNanDiffersFromX86 && sum != sum) [[unlikely]] {
      sum = X86Sum({b0, b1, b2, a1, a2}, in, inNewer, inOlder, outNewer, outOlder);
    }
    const Rounded y = Round(sum);
    *sample = y.value;
    inOlder = in;
    outOlder = y.wide;
  };
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    step(samples + i, inBefore, inPrevious, outBefore, outPrevious);
    step(samples + i + 1, inPrevious, inBefore, outPrevious, outBefore);
  }
  if (i < count) step(samples + i, inBefore, inPrevious, outBefore, outPrevious);
}

// Two lanes of double: [0] the first channel's, [1] the second's.
__m128d Lanes(double first, double second) { return _mm_set_pd(second, first); }

// Two inputs widened as Widen does, the rare subnormal one through Widen itself.
__m128d WidenLanes(float first, float second) {
  if (IsSubnormal(std::bit_cast<uint32_t>(first)) || IsSubnormal(std::bit_cast<uint32_t>(second))) [[unlikely]] {
    return Lanes(Widen(first), Widen(second));
  }
  return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(first), _mm_set_ss(second)));
}

// Both sums rounded as Round does: both floats in the low half of `value`, exactly in `wide`.
struct RoundedLanes {
  __m128 value;
  __m128d wide;
};
RoundedLanes RoundLanes(__m128d sum) {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), sum);
  if (_mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(0x1p-126))) == 0) [[likely]] {  // NaN too
    const __m128 value = _mm_cvtpd_ps(sum);
    return {value, _mm_cvtps_pd(value)};
  }
  const Rounded first = Round(_mm_cvtsd_f64(sum));
  const Rounded second = Round(_mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum)));
  return {_mm_unpacklo_ps(_mm_set_ss(first.value), _mm_set_ss(second.value)), Lanes(first.wide, second.wide)};
}

// Run over two machines' blocks at once: each lane's products, sums and roundings are those of
// Run, in the same order.
template <bool Input>
void RunLanes(CoefficientFilter& f, CoefficientFilter& g, float* first, float* second, int32_t count) {
  const __m128d b0 = Lanes(Widen(f.b0), Widen(g.b0)), a1 = Lanes(Widen(f.a1), Widen(g.a1));
  const __m128d b1 = Lanes(Widen(f.b1), Widen(g.b1)), a2 = Lanes(Widen(f.a2), Widen(g.a2));
  const __m128d b2 = Lanes(Widen(f.b2), Widen(g.b2));
  __m128d inPrevious = Lanes(Widen(f.x1), Widen(g.x1)), inBefore = Lanes(Widen(f.x2), Widen(g.x2));
  __m128d outPrevious = Lanes(Widen(f.y1), Widen(g.y1)), outBefore = Lanes(Widen(f.y2), Widen(g.y2));
  auto step = [&](int32_t i, __m128d& inOlder, __m128d inNewer, __m128d& outOlder, __m128d outNewer) {
    const __m128d in = Input ? WidenLanes(first[i], second[i]) : _mm_setzero_pd();
    __m128d sum = _mm_mul_pd(b2, inOlder);
    sum = _mm_add_pd(sum, _mm_mul_pd(b0, in));
    sum = _mm_add_pd(sum, _mm_mul_pd(b1, inNewer));
    sum = _mm_sub_pd(sum, _mm_mul_pd(a1, outNewer));
    sum = _mm_sub_pd(sum, _mm_mul_pd(a2, outOlder));
    // A NaN in either lane: that lane's sum worked out again as Run does.
    if (InvalidNanDiffersFromX86 && _mm_movemask_pd(_mm_cmpunord_pd(sum, sum)) != 0) [[unlikely]] {
      const auto high = [](__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); };
      const double firstSum = X86Sum({Widen(f.b0), Widen(f.b1), Widen(f.b2), Widen(f.a1), Widen(f.a2)},
                                     _mm_cvtsd_f64(in), _mm_cvtsd_f64(inNewer), _mm_cvtsd_f64(inOlder),
                                     _mm_cvtsd_f64(outNewer), _mm_cvtsd_f64(outOlder));
      const double secondSum = X86Sum({Widen(g.b0), Widen(g.b1), Widen(g.b2), Widen(g.a1), Widen(g.a2)}, high(in),
                                      high(inNewer), high(inOlder), high(outNewer), high(outOlder));
      sum = Lanes(firstSum, secondSum);
    }
    const RoundedLanes y = RoundLanes(sum);
    first[i] = _mm_cvtss_f32(y.value);
    second[i] = _mm_cvtss_f32(_mm_shuffle_ps(y.value, y.value, 1));
    inOlder = in;
    outOlder = y.wide;
  };
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    step(i, inBefore, inPrevious, outBefore, outPrevious);
    step(i + 1, inPrevious, inBefore, outPrevious, outBefore);
  }
  if (i < count) step(i, inBefore, inPrevious, outBefore, outPrevious);
}

// What ProcessBlock does around the recursion, for one machine's block of `count` > 0 samples.
struct BlockEnds {
  float lastInput;
  float inputBefore;
};
// The input history ends with the block's last two inputs, taken before output overwrites them.
BlockEnds TakeInputs(const CoefficientFilter& f, const float* samples, int32_t count, bool input) {
  return {input ? samples[count - 1] : 0.0f, count >= 2 ? (input ? samples[count - 2] : 0.0f) : f.x1};
}
void EndBlock(CoefficientFilter& f, const float* samples, int32_t count, bool output, BlockEnds ends) {
  if (output) {
    // The output history likewise, as stored.
    f.y2 = count >= 2 ? samples[count - 2] : f.y1;
    f.y1 = samples[count - 1];
  }
  f.x2 = ends.inputBefore;
  f.x1 = ends.lastInput;
  // A NaN or an infinity in the history would come back at every later sample: the next block
  // starts from an empty history instead, as after Initialize. Once a block, outside the loop.
  if (!IsFinite(f.x1) || !IsFinite(f.x2) || !IsFinite(f.y1) || !IsFinite(f.y2)) {
    f.x1 = f.x2 = f.y1 = f.y2 = 0.0f;
  }
}

}  // namespace

// The result is true exactly when output was written (ModeOutput set), whatever the samples are.
bool CoefficientFilter::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  if (mode == 0) return false;
  const bool input = (mode & ModeInput) != 0;
  const bool output = (mode & ModeOutput) != 0;
  if (count <= 0) return output;
  const BlockEnds ends = TakeInputs(*this, samples, count, input);
  if (output) input ? Run<true>(*this, samples, count) : Run<false>(*this, samples, count);
  EndBlock(*this, samples, count, output, ends);
  return output;
}

bool ProcessChannels(CoefficientFilter* const* machines, float* const* samples, int32_t channels, int32_t count,
                     int32_t mode) {
  if (mode == 0) return false;
  const bool input = (mode & ModeInput) != 0;
  const bool output = (mode & ModeOutput) != 0;
  if (count <= 0) return output;
  int32_t c = 0;
  for (; c + 2 <= channels; c += 2) {
    CoefficientFilter& f = *machines[c];
    CoefficientFilter& g = *machines[c + 1];
    const BlockEnds fEnds = TakeInputs(f, samples[c], count, input);
    const BlockEnds gEnds = TakeInputs(g, samples[c + 1], count, input);
    if (output) {
      input ? RunLanes<true>(f, g, samples[c], samples[c + 1], count)
            : RunLanes<false>(f, g, samples[c], samples[c + 1], count);
    }
    EndBlock(f, samples[c], count, output, fEnds);
    EndBlock(g, samples[c + 1], count, output, gEnds);
  }
  if (c < channels) machines[c]->ProcessBlock(samples[c], count, mode);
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

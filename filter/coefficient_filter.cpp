#include "filter/coefficient_filter.h"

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

// The result is true exactly when output was written (ModeOutput set), whatever the samples are.
bool CoefficientFilter::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  if (mode == 0) return false;
  const bool input = (mode & ModeInput) != 0;
  const bool output = (mode & ModeOutput) != 0;
  // The history in locals, so that each store into the buffer does not force it to be reloaded.
  float inPrevious = x1, inBefore = x2, outPrevious = y1, outBefore = y2;
  for (int32_t i = 0; i < count; ++i) {
    const float x = input ? samples[i] : 0.0f;
    if (output) {
      double sum = static_cast<double>(b2) * inBefore;
      sum += static_cast<double>(b0) * x;
      sum += static_cast<double>(b1) * inPrevious;
      sum -= static_cast<double>(a1) * outPrevious;
      sum -= static_cast<double>(a2) * outBefore;
      const float y = static_cast<float>(sum);
      samples[i] = y;
      outBefore = outPrevious;
      outPrevious = y;
    }
    inBefore = inPrevious;
    inPrevious = x;
  }
  x1 = inPrevious;
  x2 = inBefore;
  y1 = outPrevious;
  y2 = outBefore;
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

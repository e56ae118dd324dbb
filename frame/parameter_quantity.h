// What a parameter's raw value means as a quantity, and the arithmetic by which the machine turns
// the one into the other.
//
// Not part of the binary interface: the plug-ins never read these. Hosts of our own (yorl-host's
// --set, info and plot, the LV2 Turtle, the other editions, the web page) take them from the one
// table beside each machine's code (its named_settings.h), so that every front end converts the
// same way the machine does.
//
//   quantity = (raw - offset) * scale, in double precision, then truncated toward zero when
//   `rounding` says so.
//
// That is the machine's own arithmetic in ApplyParameters, step for step, so QuantityOfRaw gives
// bit for bit the value the machine stores (the tests hold each table to its machine over every
// raw value).
#pragma once

#include <cstdint>

namespace yorl {

enum class QuantityKind : uint8_t {
  Coefficient,   // a plain number: a z-domain coefficient, or a ratio of coefficients
  DelaySamples,  // a time, in samples at the rate the machine runs at (shown also in ms and ticks)
  Gain,          // a linear factor, 1 for unity (shown also as a percentage and in dB)
};

enum class QuantityRounding : uint8_t {
  Exact,       // the product as it stands
  TowardZero,  // truncated toward zero, as a conversion to an integer does
};

struct ParameterQuantity {
  const char* parameterName;  // the descriptor's name of the parameter ("Delta T"), in parameter order
  const char* symbol;         // what the machine calls the result: "delaySamples", "b0", "a1 / (1 + a2)"
  QuantityKind kind;
  double offset;              // quantity = (raw - offset) * scale, then `rounding`
  double scale;
  QuantityRounding rounding;
  const char* meaning;        // one line: "the delay of the first echo"
  const char* formula;        // the conversion as text, for comments and help: "trunc(v * 1.3458662678914761)"
  const char* coupling;       // how other parameters change what this one gives; nullptr when they do not
};

// The quantity that raw value `raw` sets, exactly as the machine computes it.
constexpr double QuantityOfRaw(const ParameterQuantity& q, uint32_t raw) {
  double value = (static_cast<double>(raw) - q.offset) * q.scale;
  if (q.rounding == QuantityRounding::TowardZero) value = static_cast<double>(static_cast<int64_t>(value));
  return value;
}

// Whether quantity `a` lies nearer `target` than `b`. Two on the same side are ordered by
// themselves, not by their distances, which a far target would make the same double.
constexpr bool NearerTarget(double a, double b, double target) {
  if (a <= target && b <= target) return a > b;
  if (a >= target && b >= target) return a < b;
  const double da = a < target ? target - a : a - target, db = b < target ? target - b : b - target;
  return da < db;
}

// The raw value in minValue..maxValue whose quantity lies nearest `target`, in range or far beyond
// it; of two equally near, the lower. The conversion is monotonic, so only the neighbours of the
// inverse are tried.
constexpr uint32_t NearestRaw(const ParameterQuantity& q, double target, uint32_t minValue, uint32_t maxValue) {
  if (!(target == target) || q.scale == 0 || minValue >= maxValue) return minValue;  // NaN, or nothing to choose
  double inverse = target / q.scale + q.offset;
  double low = static_cast<double>(minValue), high = static_cast<double>(maxValue);
  inverse = !(inverse > low) ? low : inverse > high ? high : inverse;
  int64_t centre = static_cast<int64_t>(inverse);
  uint32_t best = minValue;
  double bestQuantity = 0;
  bool found = false;
  for (int64_t raw = centre - 3; raw <= centre + 3; ++raw) {
    if (raw < static_cast<int64_t>(minValue) || raw > static_cast<int64_t>(maxValue)) continue;
    const double quantity = QuantityOfRaw(q, static_cast<uint32_t>(raw));
    if (!found || NearerTarget(quantity, bestQuantity, target)) {
      best = static_cast<uint32_t>(raw);
      bestQuantity = quantity;
      found = true;
    }
  }
  return best;
}

}  // namespace yorl

// A control port's value as the raw parameter value a machine is given.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "frame/machine_descriptor.h"

namespace yorl::lv2 {

// The nearest whole number (halves away from zero), clamped to the parameter's range; NaN and
// infinities give the parameter's default. Every host thus gives a machine the same values.
inline uint32_t RawControlValue(float value, const ParameterDescriptor& parameter) {
  if (!std::isfinite(value)) return static_cast<uint32_t>(parameter.defaultValue);
  const double rounded = std::round(static_cast<double>(value));
  return static_cast<uint32_t>(
      std::clamp(rounded, static_cast<double>(parameter.minValue), static_cast<double>(parameter.maxValue)));
}

// Samples per tick at 120 BPM and 4 ticks per beat, as yorl-host reckons its default tick: rounded
// down, at least 1. The machines read it only for their texts.
inline int32_t DefaultSamplesPerTick(double sampleRate) {
  const double exact = sampleRate * 60.0 / (120.0 * 4.0);
  if (!(exact >= 1.0)) return 1;
  if (exact >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(std::floor(exact));
}

}  // namespace yorl::lv2

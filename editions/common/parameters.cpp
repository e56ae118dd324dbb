/*
 * Looks up the edition's parameters and converts between raw values and the 0..1 scale, leaving
 * rounding and clamping to the machine driver.
 */
#include "editions/common/parameters.h"

#include <cmath>
#include <cstring>

namespace yorl::edition {

int ParameterCount() {
  const int count = thisEdition.descriptor->parameterCount;
  return count < 0 ? 0 : count > MaxParameters ? MaxParameters : count;
}

const ParameterDescriptor& Parameter(int index) { return *thisEdition.descriptor->parameters[index]; }

const char* Symbol(int index) { return thisEdition.symbols[index]; }

int ParameterIndexOfSymbol(const char* symbol, size_t length) {
  for (int i = 0; i < ParameterCount(); ++i) {
    // The given symbol need not be zero-terminated, so its length must match first; a mere prefix
    // is not a match.
    if (std::strlen(Symbol(i)) == length && std::strncmp(Symbol(i), symbol, length) == 0) return i;
  }
  return -1;
}

int32_t StepCount(int index) { return Parameter(index).maxValue - Parameter(index).minValue; }

double NormalizedFromRaw(uint32_t raw, int index) {
  const ParameterDescriptor& p = Parameter(index);
  // A parameter with a single value has no steps, and dividing by them would fail.
  if (StepCount(index) <= 0) return 0.0;
  const double value = (static_cast<double>(raw) - p.minValue) / StepCount(index);
  return value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
}

uint32_t RawFromNormalized(double normalized, int index) {
  const ParameterDescriptor& p = Parameter(index);
  if (!std::isfinite(normalized)) return static_cast<uint32_t>(p.defaultValue);
  // With a range of 10..20, 0.34 gives 13.4 and so raw 13; values outside 0..1 are clamped to the
  // ends.
  return RawFromPlain(p.minValue + normalized * StepCount(index), index);
}

}  // namespace yorl::edition

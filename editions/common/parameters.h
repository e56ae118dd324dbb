// The machine's parameters as the DAW formats show them, from its descriptor and edition record.
// Everything here reads constant data: [thread-safe].
#pragma once

#include <cstddef>
#include <cstdint>

#include "editions/common/edition.h"

namespace yorl::edition {

int ParameterCount();
const ParameterDescriptor& Parameter(int index);
const char* Symbol(int index);
// The parameter whose symbol is the `length` bytes at `symbol`, or -1.
int ParameterIndexOfSymbol(const char* symbol, size_t length);

// The format's value of a parameter is its raw value, a whole number in minValue..maxValue
// (RawFromPlain of the machine driver: as the LV2 edition reads its control ports).
inline uint32_t RawFromPlain(double value, int index) { return RawFromPlain(value, Parameter(index)); }
// The steps between minValue and maxValue (VST3's stepCount).
int32_t StepCount(int index);
// VST3's normalized value 0..1: raw = minValue + round(normalized * StepCount), clamped.
double NormalizedFromRaw(uint32_t raw, int index);
uint32_t RawFromNormalized(double normalized, int index);

}  // namespace yorl::edition

// Texts both ways: typed text read as a raw value, and the plain numbers of states and texts.
// Each function reads only its arguments and constant data: [thread-safe].
#pragma once

#include <cstddef>
#include <cstdint>

namespace yorl::edition {

// [begin, end) without the spaces around it.
void Trim(const char*& begin, const char*& end);
// A plain whole number of at most nine digits, spaces around it allowed.
bool ReadWholeNumber(const char* begin, const char* end, uint32_t& out);
// `value` in decimal digits at `out` (room for 10), without a terminating zero; returns the count.
size_t WriteWholeNumber(uint32_t value, char* out);

// The machine's text for a raw value of the parameter being read, zero-terminated within `size`.
using TextOfRaw = void (*)(void* context, uint32_t raw, char* text, size_t size);

// Typed text as a raw value of parameter `index`, as frame/typed_value.h reads it: a number in a
// unit that the parameter's declared quantity takes ("125ms", "0.5 sec", "5512 frames", "2 ticks",
// "1 beat" at `sampleRate` and `samplesPerTick`; "60%", "-6dB", "0.5x" for a gain; a plain number
// for a coefficient), the raw value nearest it; a bare number in the unit the control shows (a
// coefficient as it is, a gain in %, a delay in ticks); a raw value written "#49152". A text that is
// none of these may be one the machine shows for one or more raw values (`current` when it is one
// of them, else the middle one), or a number with the unit of the machine's texts, the raw value
// whose text is nearest. False when none fits, and for a number too large or beyond the range.
bool ParseTypedText(int index, const char* typed, uint32_t current, double sampleRate, int32_t samplesPerTick,
                    TextOfRaw textOf, void* context, uint32_t* raw);

}  // namespace yorl::edition

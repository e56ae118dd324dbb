// The state of an instance, as text: the URI on the first line, then "symbol=raw" per parameter,
// each line ended by a newline. Both functions read only their arguments and constant data:
// [thread-safe].
#pragma once

#include <cstddef>
#include <cstdint>

namespace yorl::edition {

inline constexpr size_t MaxStateSize = 1024;

// The length the state of `values` (one per parameter) needs, without a terminating zero; the
// text is written to `out` when `capacity` allows.
size_t WriteState(const uint32_t* values, char* out, size_t capacity);

// Reads such a text whole into `values` (one per parameter): it names every parameter and its
// last line ends in a newline, so that a state cut anywhere (inside a number, or between lines)
// is told from a whole one. Anything else refuses all of it (false, `values` untouched): a cut
// state, a line of another URI, an unknown form, a value outside the range. Lines of unknown
// symbols are passed over; "\r\n" ends a line too.
bool ReadState(const char* data, size_t size, uint32_t* values);

}  // namespace yorl::edition

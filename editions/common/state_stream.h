// A state through a DAW's stream, for both formats that hand one over (CLAP, VST3): each adapter
// gives its stream's read or write as a call of the form below, and these do the loop. [main-thread]
#pragma once

#include <cstddef>
#include <cstdint>

namespace yorl::edition {

// Writes `length` bytes through `write(const char* bytes, size_t count)`, which returns how many it
// took (fewer is fine: the rest is offered again), or 0 or less when it failed. False on a failure.
template <class Write>
bool WriteWholeStream(const char* bytes, size_t length, Write&& write) {
  for (size_t written = 0; written < length;) {
    const int64_t count = write(bytes + written, length - written);
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

// Reads a whole stream of at most `capacity` bytes into `bytes` through `read(char* into, size_t
// asked)`, which returns how many it read, 0 at the stream's end, or less than 0 when it failed.
// The stream's length goes to `length`. False when a read fails, when a read says it gave more
// than was asked for, or when the stream holds more than `capacity` bytes (one more byte is asked
// for after a full buffer, to tell a stream that ends there from a longer one).
template <class Read>
bool ReadWholeStream(char* bytes, size_t capacity, size_t* length, Read&& read) {
  *length = 0;
  for (;;) {
    const bool full = *length == capacity;
    char spill;
    const size_t asked = full ? 1 : capacity - *length;
    const int64_t count = read(full ? &spill : bytes + *length, asked);
    if (count == 0) return true;
    if (count < 0 || static_cast<uint64_t>(count) > asked || full) return false;
    *length += static_cast<size_t>(count);
  }
}

}  // namespace yorl::edition

// One bounded copy of a zero-terminated text into a fixed field, for every edition: into a field
// of chars, or of the VST3 ABI's UTF-16 units (the texts copied are ASCII, one unit a byte).
// [thread-safe]
#pragma once

#include <cstddef>
#include <cstdint>

namespace yorl::edition {

// Copies `text` into the `capacity` units at `field`, cut to fit; the field is always
// zero-terminated (nothing is written when `capacity` is 0).
template <class Unit>
void CopyBounded(Unit* field, size_t capacity, const char* text) {
  if (capacity == 0) return;
  size_t i = 0;
  for (; i + 1 < capacity && text[i] != '\0'; ++i) field[i] = static_cast<Unit>(static_cast<uint8_t>(text[i]));
  field[i] = 0;
}

// The same into a field whose size the type gives: CopyBounded(info->name, "Input").
template <class Unit, size_t capacity>
void CopyBounded(Unit (&field)[capacity], const char* text) {
  CopyBounded(field, capacity, text);
}

}  // namespace yorl::edition

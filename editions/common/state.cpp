/*
 * Turns parameter values into text and back. WriteState builds the text in a local buffer and
 * copies it out only if it fits. ReadState goes line by line, collects values in a local array and
 * marks each named parameter in a bit mask. The caller's values are replaced only once the mask
 * shows that none is absent.
 */
#include "editions/common/state.h"

#include <cstring>

#include "editions/common/parameters.h"
#include "editions/common/typed_text.h"

namespace yorl::edition {

size_t WriteState(const uint32_t* values, char* out, size_t capacity) {
  char state[MaxStateSize];
  size_t length = 0;
  auto append = [&](const char* text) {
    for (; *text != 0 && length < sizeof(state); ++text) state[length++] = *text;
  };
  append(thisEdition.uri);
  append("\n");
  for (int i = 0; i < ParameterCount(); ++i) {
    append(Symbol(i));
    append("=");
    // Ten digits for the largest uint32_t, 4294967295, and the terminating zero.
    char number[11];
    number[WriteWholeNumber(values[i], number)] = 0;
    append(number);
    append("\n");
  }
  if (length <= capacity) std::memcpy(out, state, length);
  // Returned even when nothing was copied, so a caller can learn the size it needs.
  return length;
}

bool ReadState(const char* data, size_t size, uint32_t* values) {
  // Whole states end in a newline (every state SaveState has ever written does): one cut inside
  // its last line is refused here, one cut between lines by a parameter it does not name.
  if (size == 0 || data[size - 1] != '\n') return false;
  uint32_t loaded[MaxParameters] = {};
  uint32_t named = 0;  // a bit per parameter
  const char* end = data + size;
  bool first = true;
  for (const char* line = data; line < end;) {
    const char* lineEnd = line;
    while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
    const char* next = lineEnd < end ? lineEnd + 1 : end;
    const char* b = line;
    const char* e = lineEnd;
    Trim(b, e);
    if (first) {
      const size_t uriLength = std::strlen(thisEdition.uri);
      if (static_cast<size_t>(e - b) != uriLength || std::strncmp(b, thisEdition.uri, uriLength) != 0) return false;
      first = false;
    } else if (b != e) {
      const char* equals = b;
      while (equals < e && *equals != '=') ++equals;
      if (equals == e) return false;
      uint32_t value = 0;
      // Checked before the symbol is looked up, so a malformed number refuses the state even on a
      // line of an unknown symbol.
      if (!ReadWholeNumber(equals + 1, e, value)) return false;
      const char* symbolEnd = equals;
      const char* symbolBegin = b;
      Trim(symbolBegin, symbolEnd);
      const int index = ParameterIndexOfSymbol(symbolBegin, static_cast<size_t>(symbolEnd - symbolBegin));
      if (index >= 0) {
        const ParameterDescriptor& p = Parameter(index);
        if (value < static_cast<uint32_t>(p.minValue) || value > static_cast<uint32_t>(p.maxValue)) return false;
        // If a symbol is repeated, its last line counts.
        loaded[index] = value;
        named |= 1u << index;
      }
    }
    line = next;
  }
  // Three parameters need the mask 0b111. The shift is done in 64 bits so that 32 parameters still
  // give a full mask.
  if (first || named != static_cast<uint32_t>((uint64_t{1} << ParameterCount()) - 1)) return false;
  for (int i = 0; i < ParameterCount(); ++i) values[i] = loaded[i];
  return true;
}

}  // namespace yorl::edition

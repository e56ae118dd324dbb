#include "editions/common/typed_text.h"

#include <cmath>
#include <cstring>

#include "editions/common/parameters.h"
#include "frame/typed_value.h"

namespace yorl::edition {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A number and what follows it, without spaces and in lower case: "60.2%" is 60.2 and "%", "1.0
// ticks" 1 and "ticks".
struct NumberAndUnit {
  double number = 0.0;
  char unit[24] = {};
};

bool SplitNumber(const char* begin, const char* end, NumberAndUnit& out) {
  std::string_view rest;
  if (ReadLeadingNumber(std::string_view(begin, static_cast<size_t>(end - begin)), out.number, rest) !=
      TypedProblem::None) {
    return false;
  }
  size_t length = 0;
  for (char c : rest) {
    if (IsSpace(c)) continue;
    if (length + 1 >= sizeof(out.unit)) return false;
    out.unit[length++] = Lower(c);
  }
  out.unit[length] = 0;
  return true;
}

}  // namespace

void Trim(const char*& begin, const char*& end) {
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
}

bool ReadWholeNumber(const char* begin, const char* end, uint32_t& out) {
  Trim(begin, end);
  if (begin == end || end - begin > 9) return false;
  uint32_t value = 0;
  for (const char* c = begin; c < end; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*c - '0');
  }
  out = value;
  return true;
}

size_t WriteWholeNumber(uint32_t value, char* out) {
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

bool ParseTypedText(int index, const char* typed, uint32_t current, double sampleRate, int32_t samplesPerTick,
                    TextOfRaw textOf, void* context, uint32_t* raw) {
  if (index < 0 || index >= ParameterCount() || typed == nullptr) return false;
  const ParameterDescriptor& p = Parameter(index);
  const char* begin = typed;
  const char* end = typed + std::strlen(typed);
  Trim(begin, end);
  if (begin == end) return false;

  // A number in a unit the parameter's quantity takes (a bare one in the unit its control shows), or
  // a raw value "#49152".
  const ParameterQuantity* declared = thisEdition.quantities != nullptr ? &thisEdition.quantities[index] : nullptr;
  const TypedValue value =
      ParseTypedValue(declared, static_cast<uint32_t>(p.minValue), static_cast<uint32_t>(p.maxValue),
                      std::string_view(begin, static_cast<size_t>(end - begin)), BareNumber::InShownUnit,
                      TimeBase{sampleRate, samplesPerTick, TicksPerBeat});
  if (value.problem == TypedProblem::None) {
    *raw = value.raw;
    return true;
  }
  if (value.problem != TypedProblem::UnitNotTaken && value.problem != TypedProblem::UnknownUnit &&
      value.problem != TypedProblem::NotANumber) {
    return false;  // too large, or beyond the range: refused, never the nearest end
  }

  // Otherwise a text the machine shows for one or more raw values (the current one when it is one of
  // them, else the middle one), or a number with the unit of its texts, the nearest.
  NumberAndUnit wanted;
  const bool wantedIsNumber = SplitNumber(begin, end, wanted);
  int64_t exactFirst = -1, exactLast = -1;
  bool exactCurrent = false;
  double nearest = HUGE_VAL;
  int64_t nearestFirst = -1, nearestLast = -1;
  char text[64];  // the machine's text and its quantity beside it
  for (int64_t v = p.minValue; v <= p.maxValue; ++v) {
    textOf(context, static_cast<uint32_t>(v), text, sizeof(text));
    const char* textBegin = text;
    const char* textEnd = text + std::strlen(text);
    Trim(textBegin, textEnd);
    if (textEnd - textBegin == end - begin && std::strncmp(textBegin, begin, static_cast<size_t>(end - begin)) == 0) {
      if (exactFirst < 0) exactFirst = v;
      exactLast = v;
      if (static_cast<uint32_t>(v) == current) exactCurrent = true;
    }
    NumberAndUnit shown;
    if (wantedIsNumber && SplitNumber(textBegin, textEnd, shown) && std::strcmp(shown.unit, wanted.unit) == 0) {
      const double distance = std::fabs(shown.number - wanted.number);
      if (distance < nearest) {
        nearest = distance;
        nearestFirst = nearestLast = v;
      } else if (distance == nearest) {
        nearestLast = v;
      }
    }
  }
  if (exactFirst >= 0) {
    *raw = exactCurrent ? current : static_cast<uint32_t>((exactFirst + exactLast) / 2);
    return true;
  }
  if (nearestFirst >= 0) {
    *raw = static_cast<uint32_t>((nearestFirst + nearestLast) / 2);
    return true;
  }
  return false;
}

}  // namespace yorl::edition

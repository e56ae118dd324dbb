#include "editions/common/typed_text.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "editions/common/parameters.h"

namespace yorl::edition {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A decimal number with a point (never the locale's separator) and what follows it, without
// spaces and in lower case: "60.2%" is 60.2 and "%", "1.0 ticks" 1 and "ticks".
struct NumberAndUnit {
  double number = 0.0;
  char unit[24] = {};
};

bool SplitNumber(const char* begin, const char* end, NumberAndUnit& out) {
  Trim(begin, end);
  const char* c = begin;
  bool negative = false;
  if (c < end && (*c == '-' || *c == '+')) negative = *c++ == '-';
  double whole = 0.0, scale = 1.0;
  int digits = 0;
  for (; c < end && *c >= '0' && *c <= '9'; ++c, ++digits) whole = whole * 10.0 + (*c - '0');
  if (c < end && *c == '.') {
    for (++c; c < end && *c >= '0' && *c <= '9'; ++c, ++digits) {
      whole = whole * 10.0 + (*c - '0');
      scale *= 10.0;
    }
  }
  if (digits == 0) return false;
  out.number = (negative ? -whole : whole) / scale;
  size_t length = 0;
  for (; c < end; ++c) {
    if (IsSpace(*c)) continue;
    if (length + 1 >= sizeof(out.unit)) return false;
    out.unit[length++] = Lower(*c);
  }
  out.unit[length] = 0;
  return true;
}

bool UnitIs(const NumberAndUnit& n, std::initializer_list<const char*> units) {
  for (const char* unit : units) {
    if (std::strcmp(n.unit, unit) == 0) return true;
  }
  return false;
}

// A number with a unit as the quantity that the parameter's declaration means: a delay in
// samples from samples, ms, s, ticks or beats; a gain from a factor, a percentage or dB; a
// coefficient from a plain number. False for a unit the quantity has not.
bool QuantityOfNumber(const ParameterQuantity& q, const NumberAndUnit& n, double sampleRate, int32_t samplesPerTick,
                      double& quantity) {
  switch (q.kind) {
    case QuantityKind::DelaySamples:
      if (UnitIs(n, {"samples", "sample", "smp"})) {
        quantity = n.number;
      } else if (UnitIs(n, {"ms"})) {
        quantity = n.number * sampleRate / 1000.0;
      } else if (UnitIs(n, {"s"})) {
        quantity = n.number * sampleRate;
      } else if (UnitIs(n, {"ticks", "tick"})) {
        quantity = n.number * samplesPerTick;
      } else if (UnitIs(n, {"beats", "beat"})) {
        quantity = n.number * samplesPerTick * TicksPerBeat;
      } else {
        return false;
      }
      return true;
    case QuantityKind::Gain:
      if (UnitIs(n, {"", "x"})) {
        quantity = n.number;
      } else if (UnitIs(n, {"%"})) {
        quantity = n.number / 100.0;
      } else if (UnitIs(n, {"db"})) {
        quantity = std::pow(10.0, n.number / 20.0);
      } else {
        return false;
      }
      return true;
    case QuantityKind::Coefficient:
      if (!UnitIs(n, {""})) return false;
      quantity = n.number;
      return true;
  }
  return false;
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
  NumberAndUnit wanted;
  const bool wantedIsNumber = SplitNumber(begin, end, wanted);

  // What the typed number means as the parameter's quantity, where the machine declares one.
  const ParameterQuantity* declared = thisEdition.quantities != nullptr ? &thisEdition.quantities[index] : nullptr;
  double target = 0.0;
  const bool haveTarget = declared != nullptr && wantedIsNumber &&
                          QuantityOfNumber(*declared, wanted, sampleRate, samplesPerTick, target);

  bool exactCurrent = false;
  int64_t exactFirst = -1, exactLast = -1, exactNearest = -1;
  double exactDistance = HUGE_VAL;
  double nearest = HUGE_VAL;
  int64_t nearestFirst = -1, nearestLast = -1;
  char text[ValueTextSize + 1];
  for (int64_t value = p.minValue; value <= p.maxValue; ++value) {
    textOf(context, static_cast<uint32_t>(value), text, sizeof(text));
    const char* textBegin = text;
    const char* textEnd = text + std::strlen(text);
    Trim(textBegin, textEnd);
    if (textEnd - textBegin == end - begin && std::strncmp(textBegin, begin, static_cast<size_t>(end - begin)) == 0) {
      if (exactFirst < 0) exactFirst = value;
      exactLast = value;
      if (static_cast<uint32_t>(value) == current) exactCurrent = true;
      if (haveTarget) {
        const double distance = std::fabs(QuantityOfRaw(*declared, static_cast<uint32_t>(value)) - target);
        if (distance < exactDistance) exactDistance = distance, exactNearest = value;
      }
    }
    NumberAndUnit shown;
    if (wantedIsNumber && SplitNumber(textBegin, textEnd, shown) && std::strcmp(shown.unit, wanted.unit) == 0) {
      const double distance = std::fabs(shown.number - wanted.number);
      if (distance < nearest) {
        nearest = distance;
        nearestFirst = nearestLast = value;
      } else if (distance == nearest) {
        nearestLast = value;
      }
    }
  }
  if (exactFirst >= 0) {
    *raw = exactCurrent       ? current
           : exactNearest >= 0 ? static_cast<uint32_t>(exactNearest)
                               : static_cast<uint32_t>((exactFirst + exactLast) / 2);
    return true;
  }
  // A plain whole number is a raw value, and nothing else.
  uint32_t whole = 0;
  if (ReadWholeNumber(begin, end, whole)) {
    if (whole < static_cast<uint32_t>(p.minValue) || whole > static_cast<uint32_t>(p.maxValue)) return false;
    *raw = whole;
    return true;
  }
  if (haveTarget) {
    *raw = NearestRaw(*declared, target, static_cast<uint32_t>(p.minValue), static_cast<uint32_t>(p.maxValue));
    return true;
  }
  if (nearestFirst >= 0) {
    *raw = static_cast<uint32_t>((nearestFirst + nearestLast) / 2);
    return true;
  }
  return false;
}

}  // namespace yorl::edition

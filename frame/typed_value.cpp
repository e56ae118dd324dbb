/*
 * Converts between what a user types for a parameter and its raw value. ReadTypedNumber splits
 * text into a number and a unit, QuantityInUnit brings that to the parameter's own quantity, and
 * ParseTypedValue checks the range and picks the nearest raw value. CompanionText goes the other
 * way, from a raw value to a short text in a second unit. The remaining readers share
 * ReadTypedNumber but accept fewer units. Bad input is reported through a TypedProblem or a false
 * return.
 */
#include "frame/typed_value.h"

#include <charconv>
#include <cmath>
#include <version>
#if !defined(__cpp_lib_to_chars)
#include <cerrno>
#include <cstdlib>
#endif

namespace yorl {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Folds only the typed side, so `spelling` must be in lower case to match. The test for its
// terminator stops the loop from reading past a shorter spelling, and the last one refuses a mere
// beginning such as "m" for "ms".
bool SameCaseless(std::string_view typed, const char* spelling) {
  size_t i = 0;
  for (; i < typed.size(); ++i) {
    if (spelling[i] == 0 || Lower(typed[i]) != spelling[i]) return false;
  }
  return spelling[i] == 0;
}

// Whether the number [begin, end) ("-0.0001e-400") lies below 1 in magnitude: the decimal place of
// its first digit that is not zero, moved by its exponent.
bool BelowOne(const char* begin, const char* end) {
  const char* c = begin;
  if (c < end && (*c == '-' || *c == '+')) ++c;
  // Traced: "0.0012" steps to -1 and -2 over the zeros and ends at -3 on the 1. "250e-3" has three
  // integer digits, so place 2, and the exponent makes it -1: below 1.
  int64_t place = 0;  // of the first nonzero digit: 0 for the units, -1 for the tenths
  bool found = false, fraction = false;
  int64_t integerDigits = 0;
  for (; c < end && *c != 'e' && *c != 'E'; ++c) {
    if (*c == '.') {
      fraction = true;
      continue;
    }
    if (!found && *c != '0') {
      found = true;
      place = fraction ? place - 1 : 0;
      integerDigits = 0;
    } else if (!found && fraction) {
      --place;
    }
    if (found && !fraction) ++integerDigits;
  }
  // Nothing but zeros is zero, whatever the exponent.
  if (!found) return true;
  if (integerDigits > 0) place = integerDigits - 1;
  int64_t exponent = 0;
  if (c < end) {
    ++c;
    const bool negative = c < end && *c == '-';
    if (c < end && (*c == '-' || *c == '+')) ++c;
    // Stops once the exponent reaches 100000, so that a long run of exponent digits cannot
    // overflow the integer.
    for (; c < end && exponent < 100000; ++c) exponent = exponent * 10 + (*c - '0');
    if (negative) exponent = -exponent;
  }
  return place + exponent < 0;
}

// [begin, end) as a double: "-1.5e3". Too large for a double is Overflow; too small to be told from
// zero is zero.
TypedProblem ToDouble(const char* begin, const char* end, double& out) {
#if defined(__cpp_lib_to_chars)
  const std::from_chars_result r = std::from_chars(begin, end, out);
  // from_chars gives the same error for too large and too small and leaves `out` unset, so the
  // magnitude has to be told from the text: 1e-400 becomes zero, 1e400 is Overflow.
  if (r.ec == std::errc::result_out_of_range && r.ptr == end && BelowOne(begin, end)) {
    out = *begin == '-' ? -0.0 : 0.0;
    return TypedProblem::None;
  }
  if (r.ec == std::errc::result_out_of_range) return TypedProblem::Overflow;
  if (r.ec != std::errc() || r.ptr != end) return TypedProblem::NotANumber;
#else
  // A C library without from_chars for doubles (WebAssembly's libc++): strtod, which there knows
  // the C locale alone, on a bounded copy.
  char copy[1024];
  if (end - begin >= static_cast<long>(sizeof copy)) return BelowOne(begin, end) ? (out = 0, TypedProblem::None) : TypedProblem::Overflow;
  size_t length = 0;
  for (const char* c = begin; c < end; ++c) copy[length++] = *c;
  copy[length] = 0;
  char* stop = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // taken for this call's.
  errno = 0;
  out = std::strtod(copy, &stop);
  if (stop != copy + length) return TypedProblem::NotANumber;
  if (errno == ERANGE && !BelowOne(begin, end)) return TypedProblem::Overflow;
#endif
  return std::isfinite(out) ? TypedProblem::None : TypedProblem::Overflow;
}

// Cuts the text to fit and terminates it. The return value is the count written, without the
// terminator, not the length wanted; with size 0 `out` is not touched.
size_t CopyText(const char* text, char* out, size_t size) {
  if (size == 0) return 0;
  size_t n = 0;
  for (; n + 1 < size && text[n] != 0; ++n) out[n] = text[n];
  out[n] = 0;
  return n;
}

// `value` with `decimals` decimals, '.' for the point, then `unit`, into `out` within `size`.
size_t WriteFixed(double value, int decimals, const char* unit, char* out, size_t size) {
  char text[48];
  size_t n = 0;
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const bool negative = value < 0;
  const double magnitude = negative ? -value : value;
  // The limit keeps llround in range: with two decimals, 1e15 scales to 1e17, which an int64_t
  // holds. Larger values and NaN give 0.
  const int64_t scaled = magnitude < 1e15 ? std::llround(magnitude * static_cast<double>(scale)) : 0;
  // The sign depends on the rounded value, so -0.04 with one decimal is written "0.0" and not
  // "-0.0".
  if (negative && scaled != 0) text[n++] = '-';
  char digits[24];
  size_t count = 0;
  // Digits come out lowest first and are then turned round. The test of count gives a value below
  // 1 its leading 0.
  for (int64_t whole = scaled / scale; count == 0 || whole != 0; whole /= 10) digits[count++] = static_cast<char>('0' + whole % 10);
  while (count > 0) text[n++] = digits[--count];
  if (decimals > 0) {
    text[n++] = '.';
    int64_t fraction = scaled % scale;
    // Going by place keeps zeros after the point: 3.05 with two decimals is 305, whose fraction 5
    // is written as "05".
    for (int64_t place = scale / 10; place > 0; place /= 10) {
      text[n++] = static_cast<char>('0' + fraction / place);
      fraction %= place;
    }
  }
  for (const char* u = unit; *u != 0 && n + 1 < sizeof text; ++u) text[n++] = *u;
  text[n] = 0;
  return CopyText(text, out, size);
}

}  // namespace

const char* UnitName(TypedUnit unit) {
  switch (unit) {
    case TypedUnit::None: return "";
    case TypedUnit::Samples: return "samples";
    case TypedUnit::Milliseconds: return "ms";
    case TypedUnit::Seconds: return "s";
    case TypedUnit::Ticks: return "ticks";
    case TypedUnit::Beats: return "beats";
    case TypedUnit::Factor: return "x";
    case TypedUnit::Percent: return "%";
    case TypedUnit::Decibels: return "dB";
    case TypedUnit::Hertz: return "Hz";
    case TypedUnit::Kilohertz: return "kHz";
  }
  return "";
}

// Reads the number and leaves what follows it, without the space between, in `rest`, a view into
// the caller's text that lives no longer than that text. On failure `rest` and `whole` keep their
// old values.
TypedProblem ReadLeadingNumber(std::string_view text, double& number, std::string_view& rest, bool* whole) {
  text = Trimmed(text);
  const char* c = text.data();
  const char* const end = c + text.size();
  // The longest number at the start: sign, digits, a point and digits, an exponent.
  const char* start = c;
  if (c < end && (*c == '+' || *c == '-')) ++c;
  const char* digitsStart = c;
  int digits = 0;
  while (c < end && IsDigit(*c)) ++c, ++digits;
  const bool wholeDigits = c == end || !(*c == '.' || *c == 'e' || *c == 'E');
  if (c < end && *c == '.') {
    for (++c; c < end && IsDigit(*c); ++c) ++digits;
  }
  if (digits == 0) return text.empty() ? TypedProblem::Empty : TypedProblem::NotANumber;
  bool exponent = false;
  // An 'e' belongs to the number only if a digit follows, after a sign or not. "1e3" is read
  // whole, while "5e" gives 5 and leaves "e" in `rest`.
  if (c < end && (*c == 'e' || *c == 'E')) {
    const char* e = c + 1;
    if (e < end && (*e == '+' || *e == '-')) ++e;
    if (e < end && IsDigit(*e)) {
      while (e < end && IsDigit(*e)) ++e;
      c = e;
      exponent = true;
    }
  }
  // from_chars takes no '+'.
  const TypedProblem p = ToDouble(*start == '+' ? start + 1 : start, c, number);
  if (p != TypedProblem::None) return p;
  // Whole means plain digits: "5" is, but "+5", "5.0" and "5e0" are not. ParseTypedValue relies on
  // this to tell a raw value from a quantity, so a sign or a point is enough to ask for the
  // quantity.
  if (whole != nullptr) *whole = start == digitsStart && wholeDigits && !exponent;
  while (c < end && IsSpace(*c)) ++c;
  rest = std::string_view(c, static_cast<size_t>(end - c));
  return TypedProblem::None;
}

TypedProblem ReadTypedNumber(std::string_view text, TypedNumber& out) {
  out = TypedNumber{};
  text = Trimmed(text);
  if (text.empty()) return TypedProblem::Empty;
  const char* c = text.data();
  const char* const end = c + text.size();
  if (*c == '#') {
    ++c;
    // The digit must follow at once, so "# 12" and "#-1" are refused.
    if (c == end || !IsDigit(*c)) return TypedProblem::NotANumber;
    const std::from_chars_result r = std::from_chars(c, end, out.rawValue);
    if (r.ec == std::errc::result_out_of_range) return TypedProblem::Overflow;
    if (r.ec != std::errc() || r.ptr != end) return TypedProblem::NotANumber;
    out.raw = true;
    out.whole = true;
    out.number = out.rawValue;
    return TypedProblem::None;
  }
  std::string_view unit;
  const TypedProblem p = ReadLeadingNumber(text, out.number, unit, &out.whole);
  if (p != TypedProblem::None) return p;
  if (unit.empty()) return TypedProblem::None;
  for (const UnitSpelling& s : unitSpellings) {
    if (SameCaseless(unit, s.spelling)) {
      out.unit = s.unit;
      return TypedProblem::None;
    }
  }
  return TypedProblem::UnknownUnit;
}

// ParseTypedValue also reads a number without a unit in this one: "50.0" for a gain is 50 %, a
// factor of 0.5.
TypedUnit ShownUnit(QuantityKind kind) {
  switch (kind) {
    case QuantityKind::Coefficient: return TypedUnit::None;
    case QuantityKind::DelaySamples: return TypedUnit::Ticks;
    case QuantityKind::Gain: return TypedUnit::Percent;
  }
  return TypedUnit::None;
}

// Returns false, with `quantity` untouched, for a unit that the kind does not take.
bool QuantityInUnit(QuantityKind kind, double number, TypedUnit unit, const TimeBase& time, double& quantity) {
  switch (kind) {
    case QuantityKind::Coefficient:
      if (unit != TypedUnit::None) return false;
      quantity = number;
      return true;
    case QuantityKind::DelaySamples:
      switch (unit) {
        case TypedUnit::Samples: quantity = number; return true;
        // 250 ms at 48000 Hz are 12000 samples.
        case TypedUnit::Milliseconds: quantity = number * time.sampleRate / 1000.0; return true;
        case TypedUnit::Seconds: quantity = number * time.sampleRate; return true;
        case TypedUnit::Ticks: quantity = number * time.samplesPerTick; return true;
        case TypedUnit::Beats:
          quantity = number * (static_cast<double>(time.samplesPerTick) * time.ticksPerBeat);
          return true;
        default: return false;
      }
    case QuantityKind::Gain:
      switch (unit) {
        case TypedUnit::Factor: quantity = number; return true;
        case TypedUnit::Percent: quantity = number / 100.0; return true;
        // 20 dB to a factor of ten: -6 dB gives about 0.501.
        case TypedUnit::Decibels: quantity = std::pow(10.0, number / 20.0); return true;
        default: return false;
      }
  }
  return false;
}

TypedValue ParseTypedValue(const ParameterQuantity* quantity, uint32_t minValue, uint32_t maxValue,
                           std::string_view text, BareNumber bare, const TimeBase& time) {
  TypedValue result;
  TypedNumber n;
  result.problem = ReadTypedNumber(text, n);
  if (result.problem != TypedProblem::None) return result;
  if (quantity != nullptr) {
    // A negative scale puts the highest quantity at minValue, so the two ends are sorted. This
    // comes before the raw cases, so those results carry the limits as well.
    const double atMin = QuantityOfRaw(*quantity, minValue), atMax = QuantityOfRaw(*quantity, maxValue);
    result.lowest = atMin < atMax ? atMin : atMax;
    result.highest = atMin < atMax ? atMax : atMin;
  }
  auto takeRaw = [&](double raw) {
    result.asRaw = true;
    // Compared as a double before the cast, so a typed 5000000000 is out of range instead of
    // wrapping into a valid raw value.
    if (raw < minValue || raw > maxValue) {
      result.problem = TypedProblem::BeyondRange;
    } else {
      result.raw = static_cast<uint32_t>(raw);
    }
    return result;
  };
  if (n.raw) return takeRaw(n.rawValue);
  TypedUnit unit = n.unit;
  if (unit == TypedUnit::None) {
    // Without a quantity a bare whole number can only be raw. With one the caller's `bare`
    // decides, and bareWholeAsRaw records that there were two readings.
    if (n.whole && (quantity == nullptr || bare == BareNumber::WholeIsRaw)) {
      result.bareWholeAsRaw = quantity != nullptr;
      return takeRaw(n.number);
    }
    if (quantity != nullptr) unit = ShownUnit(quantity->kind);
  }
  result.unit = unit;
  // With no quantity to convert to, a fraction or a unit ends here: "0.5" gives UnitNotTaken.
  if (quantity == nullptr || !QuantityInUnit(quantity->kind, n.number, unit, time, result.quantity)) {
    result.problem = TypedProblem::UnitNotTaken;
    return result;
  }
  // A finite number can still overflow in conversion, as 1e308 seconds does when multiplied by the
  // sample rate.
  if (!std::isfinite(result.quantity)) {
    result.problem = TypedProblem::Overflow;
    return result;
  }
  // Within a step of the range's ends the end is meant; further out the text asks for what no raw
  // value gives.
  const double step = std::fabs(quantity->scale);
  // With a scale of 0.001 and a highest quantity of 1, 1.0005 passes and becomes the top raw
  // value, while 1.01 is refused.
  if (result.quantity < result.lowest - step || result.quantity > result.highest + step) {
    result.problem = TypedProblem::BeyondRange;
    return result;
  }
  // result.quantity stays as typed; what the chosen raw value really gives is QuantityOfRaw of
  // result.raw and can differ slightly.
  result.raw = NearestRaw(*quantity, result.quantity, minValue, maxValue);
  return result;
}

size_t CompanionText(const ParameterQuantity& quantity, uint32_t raw, const TimeBase& time, char* out, size_t size) {
  const double value = QuantityOfRaw(quantity, raw);
  switch (quantity.kind) {
    case QuantityKind::DelaySamples: {
      const double ms = value * 1000.0 / time.sampleRate;
      // The decimals are chosen before rounding, so 9.999 ms is written "10.00 ms", while 12.34 ms
      // is "12.3 ms".
      return WriteFixed(ms, ms < 10 ? 2 : 1, " ms", out, size);
    }
    case QuantityKind::Gain:
      // Zero and negative factors have no finite logarithm, so they never reach log10.
      if (value <= 0) return CopyText("-inf dB", out, size);
      return WriteFixed(20.0 * std::log10(value), 1, " dB", out, size);
    case QuantityKind::Coefficient: break;
  }
  // A coefficient has no second unit: the result is an empty string, where there is room for its
  // terminator.
  if (size > 0) out[0] = 0;
  return 0;
}

bool ReadFrequency(std::string_view text, double& hertz) {
  TypedNumber n;
  // A raw value such as "#440" is no frequency and is refused.
  if (ReadTypedNumber(text, n) != TypedProblem::None || n.raw) return false;
  if (n.unit == TypedUnit::None || n.unit == TypedUnit::Hertz) {
    hertz = n.number;
  } else if (n.unit == TypedUnit::Kilohertz) {
    hertz = n.number * 1000.0;
  } else {
    return false;
  }
  // Kilohertz can overflow in the multiplication above. In that case `hertz` has already been
  // written when false is returned.
  return std::isfinite(hertz);
}

bool ReadDecibels(std::string_view text, double& decibels) {
  TypedNumber n;
  if (ReadTypedNumber(text, n) != TypedProblem::None || n.raw) return false;
  if (n.unit != TypedUnit::None && n.unit != TypedUnit::Decibels) return false;
  // Needs no check for infinity, because ReadTypedNumber succeeds only with a finite number and
  // nothing is multiplied here.
  decibels = n.number;
  return true;
}

bool ReadPlainNumber(std::string_view text, double& number) {
  TypedNumber n;
  if (ReadTypedNumber(text, n) != TypedProblem::None || n.raw || n.unit != TypedUnit::None) return false;
  number = n.number;
  return true;
}

}  // namespace yorl

// Values as people type them: a number with its unit ("125ms", "0.5 sec", "-6dB", "1kHz", "1e-1s")
// read as a parameter's quantity (parameter_quantity.h) and then as the raw value nearest it, or a
// raw value written "#49152". The one reader of typed values for yorl-host's --set and --design, the
// DAW editions, the web library and the editors.
//
// Locale-free: the decimal point is always '.', whatever the process's locale. A number too large
// for a double, or a whole number beyond 32 bits, is refused, never clamped; a quantity beyond the
// parameter's range by more than one step is refused too, never taken as the end of the range.
//
// Plain functions over their arguments and constant data, no allocation, no exceptions:
// [thread-safe], callable from any thread but the audio thread's timing budget (a parse is a few
// hundred operations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/parameter_quantity.h"

namespace yorl {

enum class TypedUnit : uint8_t {
  None,          // a bare number
  Samples,       // "samples", "sample", "smp", "frames", "frame"
  Milliseconds,  // "ms", "msec", "millisecond(s)"
  Seconds,       // "s", "sec", "second(s)"
  Ticks,         // "ticks", "tick"
  Beats,         // "beats", "beat"
  Factor,        // "x": a linear gain factor, 1 for unity
  Percent,       // "%", "percent"
  Decibels,      // "dB"
  Hertz,         // "Hz"
  Kilohertz,     // "kHz", "k"
};

// The one table of the spellings people type, compared without regard to case.
struct UnitSpelling {
  const char* spelling;
  TypedUnit unit;
};
inline constexpr UnitSpelling unitSpellings[] = {
    {"samples", TypedUnit::Samples},   {"sample", TypedUnit::Samples},           {"smp", TypedUnit::Samples},
    {"frames", TypedUnit::Samples},    {"frame", TypedUnit::Samples},            {"ms", TypedUnit::Milliseconds},
    {"msec", TypedUnit::Milliseconds}, {"milliseconds", TypedUnit::Milliseconds}, {"millisecond", TypedUnit::Milliseconds},
    {"s", TypedUnit::Seconds},         {"sec", TypedUnit::Seconds},              {"seconds", TypedUnit::Seconds},
    {"second", TypedUnit::Seconds},    {"ticks", TypedUnit::Ticks},              {"tick", TypedUnit::Ticks},
    {"beats", TypedUnit::Beats},       {"beat", TypedUnit::Beats},               {"x", TypedUnit::Factor},
    {"%", TypedUnit::Percent},         {"percent", TypedUnit::Percent},          {"db", TypedUnit::Decibels},
    {"hz", TypedUnit::Hertz},          {"khz", TypedUnit::Kilohertz},            {"k", TypedUnit::Kilohertz},
};

// The unit's name as shown: "ms", "samples", "dB".
const char* UnitName(TypedUnit unit);

enum class TypedProblem : uint8_t {
  None,
  Empty,             // nothing but spaces
  NotANumber,        // no number where one must begin, or a malformed one ("1.2.3", "#4x")
  UnknownUnit,       // a unit that is in no row of the table
  Overflow,          // a number too large for a double, or a raw value beyond 32 bits
  UnitNotTaken,      // a unit the parameter's quantity does not take ("3 dB" for a time), or none declared
  BeyondRange,       // a quantity or raw value outside what the parameter's raw values reach
};

// A typed text split into its number and unit. "#49152" is a raw value; "1e-1 s" is 0.1 and
// Seconds; "50" is 50, bare and whole. Spaces are allowed around the text and between the two.
struct TypedNumber {
  double number = 0;
  TypedUnit unit = TypedUnit::None;
  bool raw = false;    // written with a leading '#': `rawValue` holds it
  uint32_t rawValue = 0;
  bool whole = false;  // digits alone, no sign, point or exponent: what a raw value looks like
};
TypedProblem ReadTypedNumber(std::string_view text, TypedNumber& out);
// The number at the start of `text` and what follows it, spaces around both trimmed ("60.2 %" is
// 60.2 and "%"), for texts whose units are not in the table (a machine's own texts). `whole` (when
// given) tells whether the number is digits alone.
TypedProblem ReadLeadingNumber(std::string_view text, double& number, std::string_view& rest, bool* whole = nullptr);

// What ticks and beats are at the moment of reading.
struct TimeBase {
  double sampleRate;
  int32_t samplesPerTick;
  int32_t ticksPerBeat;
};

// The unit a control of that kind shows its value in, which a bare number is read in where the
// bare number follows the control: a coefficient as it is, a gain in %, a delay in ticks.
TypedUnit ShownUnit(QuantityKind kind);

// `number` in `unit` as a quantity of `kind`, in the table's own terms (samples, a gain factor, a
// plain coefficient); false when the kind does not take the unit.
bool QuantityInUnit(QuantityKind kind, double number, TypedUnit unit, const TimeBase& time, double& quantity);

// How a bare number is read.
enum class BareNumber : uint8_t {
  InShownUnit,  // in the unit of ShownUnit: the DAW editions, the page, the editors
  WholeIsRaw,   // a bare whole number is the raw value, other bare numbers in the shown unit: yorl-host --set
};

struct TypedValue {
  TypedProblem problem = TypedProblem::None;
  uint32_t raw = 0;            // the raw value chosen (with problem None)
  TypedUnit unit = TypedUnit::None;  // the unit the number was read in (bare numbers: the one applied)
  bool asRaw = false;          // taken as a raw value ("#49152", or a bare whole number under WholeIsRaw)
  bool bareWholeAsRaw = false;  // a bare whole number taken as raw where the quantity has another unit
  double quantity = 0;         // the quantity asked for, in the table's terms (not with asRaw)
  double lowest = 0, highest = 0;  // the quantities the range reaches (where a quantity is declared)
};

// `text` as a raw value in minValue..maxValue of a parameter whose quantity is `quantity` (null
// where none is declared: then only raw values are read). A quantity takes the raw value nearest it
// by the machine's own arithmetic (NearestRaw); one more than a step beyond the range is refused.
TypedValue ParseTypedValue(const ParameterQuantity* quantity, uint32_t minValue, uint32_t maxValue,
                           std::string_view text, BareNumber bare, const TimeBase& time);

// What a raw value's quantity is in the unit its machine's text does not show, to stand beside that
// text: a time in ms ("62.5 ms", "7.62 ms" below 10 ms), a gain in dB ("-6.0 dB", "-inf dB"), and
// nothing for a coefficient, whose text is the quantity. Locale-free, zero-terminated within
// `size`; returns the length written.
size_t CompanionText(const ParameterQuantity& quantity, uint32_t raw, const TimeBase& time, char* out, size_t size);

// A frequency for the filter designer: "1000", "1000Hz", "1k", "2.5kHz"; false for any other unit,
// and for a malformed or overflowing number.
bool ReadFrequency(std::string_view text, double& hertz);
// A level in dB: "6", "6dB", "-3 dB"; false otherwise.
bool ReadDecibels(std::string_view text, double& decibels);
// A plain number without a unit ("0.707", "1e1"); false otherwise.
bool ReadPlainNumber(std::string_view text, double& number);

}  // namespace yorl

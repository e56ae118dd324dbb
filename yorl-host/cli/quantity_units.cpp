/*
 * Turns typed text such as "125ms" into a parameter's own terms, samples or a gain factor, and
 * formats such quantities back into text. One table ties each unit to a kind of quantity and so
 * decides which units a parameter takes; the name found there then selects the conversion. Times
 * share one size per unit, which parsing multiplies by and formatting divides by, while percent
 * and decibels have a formula for each direction. Nothing is kept between calls.
 */
#include "yorl-host/cli/quantity_units.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yorl::cli {
namespace {

struct Unit {
  const char* name;           // as shown
  const char* const* spellings;  // as typed, compared without regard to case (dB too)
  QuantityKind kind;
};

// Each list ends in nullptr, where the search stops, and must be in lower case, since the typed
// unit is lowered before it is compared.
const char* const samplesSpellings[] = {"samples", "sample", "smp", "frames", nullptr};
const char* const msSpellings[] = {"ms", "msec", "milliseconds", "millisecond", nullptr};
const char* const sSpellings[] = {"s", "sec", "seconds", "second", nullptr};
const char* const ticksSpellings[] = {"ticks", "tick", nullptr};
const char* const beatsSpellings[] = {"beats", "beat", nullptr};
const char* const percentSpellings[] = {"%", "percent", nullptr};
const char* const dbSpellings[] = {"db", nullptr};

// ParseQuantity and UnitSize compare these names exactly, so a name changed here must change there
// too; an unmatched one would silently count as size 1.
const Unit units[] = {
    {"samples", samplesSpellings, QuantityKind::DelaySamples}, {"ms", msSpellings, QuantityKind::DelaySamples},
    {"s", sSpellings, QuantityKind::DelaySamples},             {"ticks", ticksSpellings, QuantityKind::DelaySamples},
    {"beats", beatsSpellings, QuantityKind::DelaySamples},     {"%", percentSpellings, QuantityKind::Gain},
    {"dB", dbSpellings, QuantityKind::Gain},
};

std::string Lower(const std::string& text) {
  std::string lower = text;
  // Through unsigned char, because tolower is undefined for negative values other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Samples (or a gain factor) in one `unit`.
double UnitSize(const std::string& unit, const QuantityScale& scale) {
  if (unit == "ms") return scale.sampleRate / 1000.0;
  if (unit == "s") return scale.sampleRate;
  if (unit == "ticks") return scale.samplesPerTick;
  // Widened to double before multiplying, so that long ticks and many of them per beat cannot
  // overflow int32_t.
  if (unit == "beats") return static_cast<double>(scale.samplesPerTick) * scale.ticksPerBeat;
  return 1.0;
}

std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::optional<TypedQuantity> ParseQuantity(const ParameterQuantity& q, const std::string& text, const QuantityScale& scale) {
  // A plain decimal number, then the unit, with or without a space between.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
    digits += text[i] != '.';
    ++i;
  }
  if (digits == 0) return std::nullopt;
  char* end = nullptr;
  const std::string numberText = text.substr(start, i - start);
  double number = std::strtod(numberText.c_str(), &end);
  // The scan lets several dots through, but strtod stops at the second, so "1.2.3" is refused
  // here, as is a number so large that it comes back infinite.
  if (end != numberText.c_str() + numberText.size() || !std::isfinite(number)) return std::nullopt;
  std::size_t last = text.find_last_not_of(' ');
  // For "0.5 s " this takes " s", whose leading space goes next; with nothing after the number the
  // length is 0.
  std::string unitText = Lower(text.substr(i, last == std::string::npos || last < i ? 0 : last + 1 - i));
  while (!unitText.empty() && unitText.front() == ' ') unitText.erase(0, 1);
  if (q.kind == QuantityKind::Coefficient) {
    if (!unitText.empty()) return std::nullopt;
    return TypedQuantity{number, "", number};
  }
  for (const Unit& unit : units) {
    if (unit.kind != q.kind) continue;
    for (const char* const* s = unit.spellings; *s != nullptr; ++s) {
      if (unitText != *s) continue;
      const std::string name = unit.name;
      double quantity = 0;
      if (name == "%") {
        quantity = number / 100.0;
      } else if (name == "dB") {
        // "-6dB" gives 10^(-6/20), about 0.501.
        quantity = std::pow(10.0, number / 20.0);
      } else {
        quantity = number * UnitSize(name, scale);
      }
      return TypedQuantity{quantity, name, number};
    }
  }
  // A bare number for a delay or a gain ends here too: its empty unit matches no spelling.
  return std::nullopt;
}

std::string QuantityIn(const ParameterQuantity& q, double quantity, const std::string& unit, const QuantityScale& scale) {
  if (q.kind == QuantityKind::Gain) {
    // The logarithm needs a positive factor, so 0 and below show as -inf. The unit must be spelled
    // as in the table: "db" would come out as a percentage.
    if (unit == "dB") return quantity > 0 ? Printed("%.1f dB", 20.0 * std::log10(quantity)) : "-inf dB";
    return Printed("%.1f%%", quantity * 100.0);
  }
  if (q.kind == QuantityKind::DelaySamples) {
    if (unit == "samples") return Printed("%.0f samples", quantity);
    if (unit == "ms") return Printed("%.2f ms", quantity / UnitSize(unit, scale));
    if (unit == "s") return Printed("%.4f s", quantity / UnitSize(unit, scale));
    return Printed(unit == "ticks" ? "%.3f ticks" : "%.3f beats", quantity / UnitSize(unit, scale));
  }
  return Printed("%.6f", quantity);
}

std::string QuantityDescription(const ParameterQuantity& q, double quantity, const QuantityScale& scale) {
  switch (q.kind) {
    case QuantityKind::DelaySamples:
      return Printed("%.1f ms", quantity / UnitSize("ms", scale)) + " = " + QuantityIn(q, quantity, "samples", scale);
    case QuantityKind::Gain:
      return QuantityIn(q, quantity, "%", scale) + " = " + QuantityIn(q, quantity, "dB", scale);
    case QuantityKind::Coefficient:
      break;
  }
  return Printed("%.10g", quantity);
}

}  // namespace yorl::cli

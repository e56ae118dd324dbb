/*
 * Converts between a typed number with its unit and the quantity a parameter stands for: samples
 * for a delay, a factor for a gain, a plain number for a coefficient. ParseQuantity reads the
 * text, QuantityIn prints a quantity in one unit, and QuantityDescription joins two such forms.
 * The scale carries the sample rate and the tick and beat lengths, so the same delay reads
 * differently in ms at another rate.
 */
#include "yorl-host/cli/quantity_units.h"

#include <cmath>
#include <cstdio>

namespace yorl::cli {
namespace {

// Samples in one `unit`.
double UnitSize(const std::string& unit, const QuantityScale& scale) {
  // At 44100 Hz one ms is 44.1 samples.
  if (unit == "ms") return scale.sampleRate / 1000.0;
  if (unit == "s") return scale.sampleRate;
  if (unit == "ticks") return scale.samplesPerTick;
  if (unit == "beats") return static_cast<double>(scale.samplesPerTick) * scale.ticksPerBeat;
  return 1.0;
}

// The format must take exactly one double; a result over 63 characters is cut.
std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

TimeBase TimeBaseOf(const QuantityScale& scale) { return {scale.sampleRate, scale.samplesPerTick, scale.ticksPerBeat}; }

std::optional<TypedQuantity> ParseQuantity(const ParameterQuantity& q, const std::string& text, const QuantityScale& scale) {
  TypedNumber n;
  // A number typed as raw is not a quantity, so it is turned away here.
  if (ReadTypedNumber(text, n) != TypedProblem::None || n.raw) return std::nullopt;
  // A delay or a gain takes its unit here; only a coefficient stands bare.
  if (n.unit == TypedUnit::None && q.kind != QuantityKind::Coefficient) return std::nullopt;
  double quantity = 0;
  if (!QuantityInUnit(q.kind, n.number, n.unit, TimeBaseOf(scale), quantity) || !std::isfinite(quantity)) {
    return std::nullopt;
  }
  return TypedQuantity{quantity, UnitName(n.unit), n.number};
}

std::string QuantityIn(const ParameterQuantity& q, double quantity, const std::string& unit, const QuantityScale& scale) {
  if (q.kind == QuantityKind::Gain) {
    // A factor of 0.5 gives -6.0 dB; zero and below have no logarithm and print as -inf dB.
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

// Delays and gains must keep the " = " between their halves, since plot cuts the text there. At
// 44100 Hz, 11025 samples give "250.0 ms = 11025 samples".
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

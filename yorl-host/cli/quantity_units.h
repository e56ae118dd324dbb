// A parameter's quantity (frame/parameter_quantity.h) in the units people type and read: a delay
// in samples, ms, s, ticks or beats; a gain as a percentage or in dB; a coefficient as it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/parameter_quantity.h"
#include "frame/typed_value.h"

namespace yorl::cli {

// What a time in ticks and beats means: the rate the machines run at and the tick's length.
struct QuantityScale {
  double sampleRate;
  int32_t samplesPerTick;
  int32_t ticksPerBeat;
};

// The same as the reader of typed values takes it (frame/typed_value.h).
TimeBase TimeBaseOf(const QuantityScale& scale);

// A number with a unit that the parameter's kind takes ("125ms", "0.5 sec", "2ticks", "1beat",
// "60%", "-6dB", "0.5x", "5512frames"; the units of frame/typed_value.h), as the quantity in the
// table's own terms (samples, a gain factor); nothing for a text that is not one, or too large. A
// coefficient takes no unit.
struct TypedQuantity {
  double quantity;
  std::string unit;  // the unit as given, normalised: "ms", "s", "samples", "ticks", "beats", "x", "%", "dB"
  double number;     // the number as given
};
std::optional<TypedQuantity> ParseQuantity(const ParameterQuantity& q, const std::string& text, const QuantityScale& scale);

// The quantity in the unit `unit` of ParseQuantity, with the decimals that unit is read with:
// "124.99 ms", "60.2%", "-4.4 dB", "5512 samples".
std::string QuantityIn(const ParameterQuantity& q, double quantity, const std::string& unit, const QuantityScale& scale);

// The quantity in every unit of its kind: "125.0 ms = 5512 samples", "50.0% = -6.0 dB per bounce",
// "0.5000"; the machine's own text shows the ticks.
std::string QuantityDescription(const ParameterQuantity& q, double quantity, const QuantityScale& scale);

}  // namespace yorl::cli

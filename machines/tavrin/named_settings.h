// Named settings of the coefficient filter. b0, b1 and b2 are (v - 32767) / 16384, a2 is
// (v - 32767) / 32768; "a1 % 1+a2" is a1 / (1 + a2) in the same steps, a little above the target
// to make up for the rescaling that applying "a2" gives it.
#pragma once

#include "frame/named_setting.h"
#include "machines/tavrin/coefficient_filter.h"

namespace yorl {

//                                                          b0     a1%   b1     a2     b2
inline constexpr NamedSetting coefficientFilterSettings[] = {
    {"defaults", "the declared default values, all applied at once: nearly a first difference",
     {49152, 65534, 32767, 32767, 16384}},
    {"low-pass", "resonant low-pass at 800 Hz, Q 4", {32819, 211, 32872, 64616, 32819}},
    {"band-pass", "band-pass at 2.5 kHz, Q 2", {34081, 2055, 32767, 60280, 31453}},
};

// What the five parameters mean, by ApplyParameters' arithmetic: the z-domain coefficients of
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). Parameters are applied in order, so
// "a1 % 1+a2" sets a1 = (1 + a2) * its fraction with the a2 in force, and every application of
// "a2" = v (the value in force included) then multiplies a1 / (1 + a2) by v / (v + 1).
inline constexpr ParameterQuantity coefficientFilterQuantities[] = {
    {.parameterName = "b0",
     .symbol = "b0",
     .kind = QuantityKind::Coefficient,
     .offset = 32767,
     .scale = 1.0 / 16384,
     .rounding = QuantityRounding::Exact,
     .meaning = "the gain of the current input sample",
     .formula = "b0 = (v - 32767) / 16384",
     .coupling = nullptr},
    {.parameterName = "a1 % 1+a2",
     .symbol = "a1 / (1 + a2)",
     .kind = QuantityKind::Coefficient,
     .offset = 32767,
     .scale = 1.0 / 32768,
     .rounding = QuantityRounding::Exact,
     .meaning = "the feedback of the previous output, as a fraction of 1 + a2",
     .formula = "a1 = (1 + a2) * (v - 32767) / 32768",
     .coupling = "each application of a2 = w, in the same call or later, multiplies a1 / (1 + a2) by w / (w + 1)"},
    {.parameterName = "b1",
     .symbol = "b1",
     .kind = QuantityKind::Coefficient,
     .offset = 32767,
     .scale = 1.0 / 16384,
     .rounding = QuantityRounding::Exact,
     .meaning = "the gain of the previous input sample",
     .formula = "b1 = (v - 32767) / 16384",
     .coupling = nullptr},
    {.parameterName = "a2",
     .symbol = "a2",
     .kind = QuantityKind::Coefficient,
     .offset = 32767,
     .scale = 1.0 / 32768,
     .rounding = QuantityRounding::Exact,
     .meaning = "the feedback of the output before the previous one",
     .formula = "a2 = (v - 32767) / 32768, after a1 = v * a1 / 32768 / (1 + old a2)",
     .coupling = "applying it rescales a1 by v / 32768 / (1 + the a2 before it)"},
    {.parameterName = "b2",
     .symbol = "b2",
     .kind = QuantityKind::Coefficient,
     .offset = 32767,
     .scale = 1.0 / 16384,
     .rounding = QuantityRounding::Exact,
     .meaning = "the gain of the input sample before the previous one",
     .formula = "b2 = (v - 32767) / 16384",
     .coupling = nullptr},
};

// The coefficients that one application of `values` (raw values in parameter order, nullptr for a
// field left at its no-change value 65535) gives from the state `c` (b0, a1, b1, a2, b2), by the
// machine's arithmetic in its order, each rounded to float as the machine stores it.
struct FilterCoefficients {
  float b0, a1, b1, a2, b2;
};
constexpr FilterCoefficients CoefficientsAfterApplying(FilterCoefficients c, const uint32_t (&values)[5]) {
  constexpr uint32_t unchanged = 65535;
  auto v = [&](int i) { return static_cast<double>(static_cast<int32_t>(values[i]) - 32767); };
  if (values[0] != unchanged) c.b0 = static_cast<float>(v(0) * 0x1p-14);
  if (values[1] != unchanged) c.a1 = static_cast<float>((c.a2 + 1.0) * v(1) * 0x1p-15);
  if (values[2] != unchanged) c.b1 = static_cast<float>(v(2) * 0x1p-14);
  if (values[3] != unchanged) {
    c.a1 = static_cast<float>(static_cast<double>(values[3]) * c.a1 * 0x1p-15 / (c.a2 + 1.0));
    c.a2 = static_cast<float>(v(3) * 0x1p-15);
  }
  if (values[4] != unchanged) c.b2 = static_cast<float>(v(4) * 0x1p-14);
  return c;
}

// The state after Initialize: b0 = 1, a1 = 1 - 2^-15, b1 = -1, a2 = b2 = 0.
inline constexpr FilterCoefficients coefficientFilterStartingState = {1.0f, 0.999969482421875f, -1.0f, 0.0f, 0.0f};

inline constexpr NamedSettingsOfMachine coefficientFilterNamedSettings =
    NamedSettingsOf(coefficientFilterIdentity, coefficientFilterSettings, coefficientFilterQuantities);

}  // namespace yorl

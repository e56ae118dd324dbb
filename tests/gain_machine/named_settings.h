// Named settings of the gain: v / 32768.
#pragma once

#include "frame/named_setting.h"
#include "machines/gain/gain.h"

namespace yorl {

// The last braces hold one raw value per parameter: 16384 / 32768 = 0.5. Zero is a real value that
// silences; it does not mean "no change".
inline constexpr NamedSetting gainSettings[] = {
    {"defaults", "the declared default value: unity", {32768}},
    {"silent", "nothing", {0}},
    {"half", "one half, -6 dB", {16384}},
};

// The scale must agree with GainOfRaw, which multiplies by 2^-15, the same 1 / 32768.
inline constexpr ParameterQuantity gainQuantities[] = {
    {.parameterName = "Gain",
     .symbol = "gain",
     .kind = QuantityKind::Gain,
     .offset = 0,
     .scale = 1.0 / 32768,
     .rounding = QuantityRounding::Exact,
     .meaning = "the factor on every sample",
     .formula = "gain = v / 32768",
     .coupling = nullptr},
};

inline constexpr NamedSettingsOfMachine gainNamedSettings = NamedSettingsOf(gainIdentity, gainSettings, gainQuantities);

}  // namespace yorl

// Named settings of the bounce echo: Delta T in raw steps of 88200/65534 samples, Attenuation in
// 256ths.
#pragma once

#include "frame/named_setting.h"
#include "machines/sprunde/bounce_echo.h"

namespace yorl {

//                                                                          Delta T  Attenuation
inline constexpr NamedSetting bounceEchoSettings[] = {
    {"defaults", "the declared default values: first bounce after 125 ms, each one half of the one before",
     {4096, 128}},
    {"slap", "a short slap: 62 ms, a quarter per bounce", {2048, 64}},
    {"flutter", "a ball on a hard floor: 37 ms, 70.3% per bounce", {1200, 180}},
    {"slow", "a slow, long train: 0.5 s, 75% per bounce", {16384, 192}},
};

// What the two parameters mean, by ApplyParameters' arithmetic: the delay of the first echo in
// samples, and the factor by which each bounce shrinks both its gain and its interval.
inline constexpr ParameterQuantity bounceEchoQuantities[] = {
    {.parameterName = "Delta T",
     .symbol = "delaySamples",
     .kind = QuantityKind::DelaySamples,
     .offset = 0,
     .scale = 1.3458662678914761,  // the double nearest 88200 / 65534
     .rounding = QuantityRounding::TowardZero,
     .meaning = "the delay of the first echo",
     .formula = "delaySamples = trunc(v * 1.3458662678914761), the double nearest 88200/65534",
     .coupling = nullptr},
    {.parameterName = "Attenuation",
     .symbol = "attenuation",
     .kind = QuantityKind::Gain,
     .offset = 0,
     .scale = 1.0 / 256,
     .rounding = QuantityRounding::Exact,
     .meaning = "the gain of each bounce against the one before, and the ratio of its interval",
     .formula = "gain = v / 256",
     .coupling = nullptr},
};

inline constexpr NamedSettingsOfMachine bounceEchoNamedSettings =
    NamedSettingsOf(bounceEchoIdentity, bounceEchoSettings, bounceEchoQuantities);

}  // namespace yorl

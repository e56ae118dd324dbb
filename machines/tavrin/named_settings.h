// Named settings of the coefficient filter. b0, b1 and b2 are (v - 32767) / 16384, a2 is
// (v - 32767) / 32768; "a1 % 1+a2" is a1 / (1 + a2) in the same steps, a little above the target
// to make up for the rescaling that applying "a2" gives it.
#pragma once

#include "frame/named_setting.h"

namespace yorl {

//                                                          b0     a1%   b1     a2     b2
inline constexpr NamedSetting coefficientFilterSettings[] = {
    {"defaults", "the declared default values, all applied at once: nearly a first difference",
     {49152, 65534, 32767, 32767, 16384}},
    {"low-pass", "resonant low-pass at 800 Hz, Q 4", {32819, 211, 32872, 64616, 32819}},
    {"band-pass", "band-pass at 2.5 kHz, Q 2", {34081, 2055, 32767, 60280, 31453}},
};

// Found by the name and parameter count of the descriptor in plugin.cpp.
inline constexpr NamedSettingsOfMachine coefficientFilterNamedSettings = {"Yorl Tavrin", 5, coefficientFilterSettings};

}  // namespace yorl

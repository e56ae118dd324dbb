// Named settings of the bounce echo: Delta T in raw steps of 88200/65534 samples, Attenuation in
// 256ths.
#pragma once

#include "frame/named_setting.h"

namespace yorl {

//                                                                          Delta T  Attenuation
inline constexpr NamedSetting bounceEchoSettings[] = {
    {"defaults", "the declared default values: first bounce after 125 ms, each one half of the one before",
     {4096, 128}},
    {"slap", "a short slap: 62 ms, a quarter per bounce", {2048, 64}},
    {"flutter", "a ball on a hard floor: 37 ms, 70.3% per bounce", {1200, 180}},
    {"slow", "a slow, long train: 0.5 s, 75% per bounce", {16384, 192}},
};

// Found by the name and parameter count of the descriptor in plugin.cpp.
inline constexpr NamedSettingsOfMachine bounceEchoNamedSettings = {"Yorl-Sprunde", 2, bounceEchoSettings};

}  // namespace yorl

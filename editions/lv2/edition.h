// The LV2 edition reads the machine's edition record (editions/common/edition.h): its URI, its port
// symbols, its class and its named settings, beside the descriptor its DLL exports. The adapter and
// the Turtle generator both read this one record, so the plug-in's description and its code cannot
// drift apart.
//
// Ports, in index order: the mono audio input, the mono audio output, then one control input per
// parameter in parameter order.
#pragma once

#include <cstdint>

#include "editions/common/edition.h"

namespace yorl::lv2 {

using edition::Edition;
using edition::thisEdition;

inline constexpr uint32_t AudioInputPort = 0;
inline constexpr uint32_t AudioOutputPort = 1;
inline constexpr uint32_t FirstControlPort = 2;
inline constexpr int MaxParameters = edition::MaxParameters;

}  // namespace yorl::lv2

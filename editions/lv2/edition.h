// The LV2 edition reads the machine's edition record (editions/common/edition.h): its URI, its port
// symbols, its class and its named settings, beside the descriptor its DLL exports. The adapter and
// the Turtle generator both read this one record, so the plug-in's description and its code cannot
// drift apart.
//
// Ports, in index order: the mono audio input, the mono audio output, one control input per
// parameter in parameter order, then the control output `level` (the largest output magnitude of
// the last run, for the UI's LED; after the others, so that sessions saved before it keep theirs).
//
// The UI (ui.cpp, a binary of its own that the plug-in's never loads) has the URI <plug-in>:ui.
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
inline constexpr uint32_t LevelPort(int parameterCount) { return FirstControlPort + static_cast<uint32_t>(parameterCount); }


inline constexpr char UiUri[] = YORL_EDITION_URI ":ui";

}  // namespace yorl::lv2

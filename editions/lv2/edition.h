// What makes one machine an LV2 plug-in: its URI, its port symbols and its named settings, beside
// the descriptor its DLL exports. The adapter and the Turtle generator both read this one record,
// so the plug-in's description and its code cannot drift apart.
//
// Ports, in index order: the mono audio input, the mono audio output, then one control input per
// parameter in parameter order.
#pragma once

#include <cstdint>

#include "frame/machine_base.h"
#include "frame/named_setting.h"

namespace yorl::lv2 {

inline constexpr uint32_t AudioInputPort = 0;
inline constexpr uint32_t AudioOutputPort = 1;
inline constexpr uint32_t FirstControlPort = 2;
inline constexpr int MaxParameters = NamedSettingMaxValues;

struct Edition {
  const char* uri;                   // the plug-in's URI; never changes once published
  const char* pluginClass;           // an lv2core class for hosts' menus: "FilterPlugin"
  const MachineDescriptor* descriptor;
  const char* const* portSymbols;    // one LV2 symbol per parameter, in parameter order
  int portSymbolCount;
  const NamedSetting* settings;      // the presets, by the names users know from the demo
  int settingCount;
  CreateMachineFunction createMachine;
};

// The edition of the machine this library is built from (one per LV2 library).
extern const Edition thisEdition;

}  // namespace yorl::lv2

// What makes one machine a plug-in of the DAW formats (LV2, CLAP, VST3): its URI, its parameters'
// symbols, its class and its named settings, beside the descriptor and CreateMachine of its DLL.
// Every edition reads this one record, and everything else an edition shows (ids, names, ranges,
// texts, presets) is derived from it and the descriptor, so a new machine needs nothing more.
//
// Each edition library is built from one machine: the machine's sources, the source that defines
// its record (the EDITION of its declaration, cmake/machines.cmake) and the edition's own code.
// The build gives that code the declaration's plug-in name, id, summary and URI (EditionIdentity):
// what every format shows of the machine, its display name, one-line description, vendor (the
// descriptor's author) and web address, and its category (the record's LV2 class, mapped to the
// other formats' words by categories.h), each declared once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/machine_base.h"
#include "frame/named_setting.h"
#include "frame/parameter_quantity.h"
#include "editions/common/machine_driver.h"

namespace yorl::edition {

struct Edition {
  const char* uri;                   // the plug-in's URI; never changes once published
  const char* pluginClass;           // an lv2core class for hosts' menus: "FilterPlugin", "DelayPlugin"
  const MachineDescriptor* descriptor;
  const char* const* symbols;        // one symbol per parameter, in parameter order: LV2 port symbols,
  int symbolCount;                   //   the keys of saved state in every format
  const NamedSetting* settings;      // the presets, by the names users know from the demo
  int settingCount;
  const ParameterQuantity* quantities;  // what each parameter means (one per parameter), or null
  CreateMachineFunction createMachine;
  ProcessChannelsFunction processChannels;  // the machine's channels form, or null (machine_driver.h)
};

// The edition of the machine this library is built from (one per edition library).
extern const Edition thisEdition;

// The machine's declaration as the build gives it to each edition library.
struct EditionIdentity {
  const char* pluginName;  // "Yorl Tavrin": what a DAW lists
  const char* machineId;   // "tavrin"
  const char* summary;     // one line: what it is
  const char* version;     // the project's version: "1.0.0"
  const char* uri;         // the declaration's URI: "urn:yorl:tavrin"
  const char* vendorUrl;   // the vendor's web address (YORL_VENDOR_URL), "" where none is set
};

#if defined(YORL_EDITION_PLUGIN_NAME)
inline constexpr EditionIdentity thisIdentity = {YORL_EDITION_PLUGIN_NAME, YORL_EDITION_MACHINE_ID,
                                                 YORL_EDITION_SUMMARY,     YORL_EDITION_VERSION,
                                                 YORL_EDITION_URI,         YORL_EDITION_VENDOR_URL};

// The channels form of a machine class, from a function of its own over its typed machines.
template <class Machine, bool (*Process)(Machine* const*, float* const*, int32_t, int32_t, int32_t)>
bool ChannelsFormOf(MachineBase* const* machines, float* const* samples, int32_t channels, int32_t count,
                    int32_t mode) {
  Machine* typed[MaxChannels];
  for (int32_t c = 0; c < channels; ++c) typed[c] = static_cast<Machine*>(machines[c]);
  return Process(typed, samples, channels, count, mode);
}

// A machine's record from what its folder declares already: its URI (its declaration's), its
// class, its descriptor and its table of named settings and quantities (frame/named_setting.h);
// the counts are the lists' own; and its channels form, where it has one.
template <class Machine, std::size_t symbolCount>
constexpr Edition EditionOf(const char* pluginClass, const MachineDescriptor& descriptor,
                            const char* const (&symbols)[symbolCount], const NamedSettingsOfMachine& named,
                            ProcessChannelsFunction processChannels = nullptr) {
  return {thisIdentity.uri,
          pluginClass,
          &descriptor,
          symbols,
          static_cast<int>(symbolCount),
          named.settings.data(),
          static_cast<int>(named.settings.size()),
          named.quantities.empty() ? nullptr : named.quantities.data(),
          &CreateMachineOf<Machine>,
          processChannels};
}
#endif

}  // namespace yorl::edition

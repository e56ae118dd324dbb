// The VST3 edition's one object: the component, the audio processor, the edit controller, the
// unit information and the context requirements at once (a single-component effect), over the C
// declarations of the VST3 ABI that DPF installs. Each interface is a slot of Effect that holds
// its table; the host calls with the slot's address.
//
//   com.h          reference counting and interface lookup for every slot
//   processor.cpp  IComponent and IAudioProcessor: buses, activation, state, process
//   changes.h      the block's parameter changes merged into the core's time order
//   controller.cpp IEditController, IUnitInfo (the named settings as the program list) and
//                  IProcessContextRequirements (the tempo)
//   view.cpp       the editor as an IPlugView
//   factory.cpp    the factory, its class info, and the module's entries
//
// Threads, as VST3 has them: everything but process is the main thread's ([main-thread]);
// process is the audio thread's ([audio-thread]). The two meet only in the core's atomics.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/unit.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "editions/common/edition_core.h"
#include "editions/vst3/vst3_ids.h"

namespace yorl::vst3 {

using edition::Instance;
using edition::Parameter;
using edition::ParameterCount;
using edition::thisEdition;
using edition::thisIdentity;

inline constexpr int MaxParameters = edition::MaxParameters;

struct Effect {
  // The interfaces: the host holds the address of one of these slots.
  const v3_component_cpp* component;
  const v3_audio_processor_cpp* processor;
  const v3_edit_controller_cpp* controller;
  const v3_unit_information_cpp* unitInfo;
  const v3_process_context_requirements_cpp* contextRequirements;

  std::atomic<uint32_t> references{0};

  // The main thread's.
  int initializeCount = 0;
  v3_component_handler** handler = nullptr;
  double sampleRate = edition::DefaultSampleRate;
  v3_speaker_arrangement arrangement = V3_SPEAKER_L | V3_SPEAKER_R;
  double controllerValue[MaxParameters] = {};  // the edit controller's, normalized
  int program = 0;
  int viewsAttached = 0;  // editor views attached: the output's level is watched while any is

  Instance instance;

  Effect();
};

// The slot's offset within Effect gives the object from the address a host calls with.
inline Effect& From(void* self, size_t offset) { return *reinterpret_cast<Effect*>(static_cast<char*>(self) - offset); }
inline Effect& FromComponent(void* self) { return From(self, offsetof(Effect, component)); }
inline Effect& FromProcessor(void* self) { return From(self, offsetof(Effect, processor)); }
inline Effect& FromController(void* self) { return From(self, offsetof(Effect, controller)); }
inline Effect& FromUnitInfo(void* self) { return From(self, offsetof(Effect, unitInfo)); }
inline Effect& FromContext(void* self) { return From(self, offsetof(Effect, contextRequirements)); }

// The interfaces' tables (processor.cpp, controller.cpp).
extern const v3_component_cpp componentTable;
extern const v3_audio_processor_cpp processorTable;
extern const v3_edit_controller_cpp controllerTable;
extern const v3_unit_information_cpp unitInfoTable;
extern const v3_process_context_requirements_cpp contextRequirementsTable;

// [main-thread] An Effect in storage of its own, with its instance created for its arrangement;
// null when either cannot be had. DestroyEffect ends it (com.h: when the last reference goes).
Effect* CreateEffect();
void DestroyEffect(Effect& e);

// [main-thread] Activates or deactivates the instance, when that changes anything.
void SetActive(Effect& e, bool active);
// [main-thread] The component handler the host gives, counted; null lets go of the one held.
void SetHandler(Effect& e, v3_component_handler** handler);
// [main-thread] The controller's values from the instance's.
void TakeValues(Effect& e);

// [main-thread] A new editor view of the Effect, holding a reference to it; null when no editor can
// be had (no display). view.cpp
v3_plugin_view** CreateEditorView(Effect& e);

// The named settings, as the program list.
inline int SettingCount() { return thisEdition.settingCount; }
inline bool HasPrograms() { return SettingCount() > 0; }
int ProgramOfNormalized(double normalized);

// What a parameter id names: one of the machine's parameters, the program list's parameter, or
// nothing of this plug-in.
struct IdTarget {
  enum Kind { MachineParameter, ProgramList, Nothing } kind;
  int index;  // the machine parameter, for MachineParameter
};
IdTarget TargetOfId(v3_param_id id);

// The channels of a speaker arrangement: one per bit.
int ChannelsOfArrangement(v3_speaker_arrangement arrangement);

}  // namespace yorl::vst3

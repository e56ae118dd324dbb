// The LV2 side of a machine: a session of one machine (the machine driver), driven as the host
// drives a machine.
//
//   instantiate  CreateMachine, with a HostTiming for 120 BPM and 4 ticks per beat at the host's rate
//   activate     Initialize; no port is read (a host may connect them only afterwards)
//   run(n)       the first after activate applies every control; a later one applies the controls
//                that moved, every other field at its noValue; then the input, copied to the
//                output, is processed in place with both mode bits; the level port (when
//                connected) then holds the output's largest magnitude. n 0 does nothing.
//   cleanup      the machine deleted through its own destructor
//
// LV2's threading classes: instantiate and cleanup are the instantiation class, activate and
// deactivate the instantiation class too, connect_port and run the audio class. Nothing in run
// allocates, locks or logs.
#include <lv2/core/lv2.h>

#include <cstdlib>
#include <new>

#include "editions/common/machine_driver.h"
#include "editions/lv2/edition.h"

namespace yorl::lv2 {
namespace {

using edition::MachineSession;

// Its storage comes from malloc and placement new, as a machine's does (CreateMachineOf): malloc
// gives a failed allocation back as null, which instantiate hands on to the host, whereas operator
// new would throw std::bad_alloc through code built without exceptions and end the host's process.
struct Instance {
  MachineSession session;
  const float* input = nullptr;
  float* output = nullptr;
  const float* controls[MaxParameters] = {};
  float* level = nullptr;
  uint32_t applied[MaxParameters] = {};  // the raw value last applied, per parameter
  float read[MaxParameters] = {};        // the port's value that gave it
  bool applyAll = true;                  // the next run is the first since activate
};

// [instantiation]
LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*) {
  void* storage = std::malloc(sizeof(Instance));
  if (storage == nullptr) return nullptr;
  auto* instance = new (storage) Instance;
  if (!instance->session.Begin(*thisEdition.descriptor, thisEdition.createMachine, 1, edition::SilentServices(),
                               edition::SamplesPerTick(sampleRate, edition::DefaultBeatsPerMinute))) {
    instance->~Instance();
    std::free(instance);
    return nullptr;
  }
  return instance;
}

// [audio]
void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto& instance = *static_cast<Instance*>(handle);
  if (port == AudioInputPort) {
    instance.input = static_cast<const float*>(data);
  } else if (port == AudioOutputPort) {
    instance.output = static_cast<float*>(data);
  } else if (port - FirstControlPort < static_cast<uint32_t>(instance.session.ParameterCount())) {
    instance.controls[port - FirstControlPort] = static_cast<const float*>(data);
  } else if (port == LevelPort(instance.session.ParameterCount())) {
    instance.level = static_cast<float*>(data);
  }
}

// [instantiation]
void Activate(LV2_Handle handle) {
  auto& instance = *static_cast<Instance*>(handle);
  instance.session.Initialize();
  instance.applyAll = true;
}

// [audio]
void Run(LV2_Handle handle, uint32_t sampleCount) {
  auto& instance = *static_cast<Instance*>(handle);
  if (sampleCount == 0) return;
  MachineSession& session = instance.session;
  // A port that holds what it held at the last run gives the same raw value: nothing to work out
  // or write while no control moves.
  uint32_t moved = 0;  // one bit per parameter whose raw value changed
  for (int i = 0; i < session.ParameterCount(); ++i) {
    const float value = *instance.controls[i];
    if (!instance.applyAll && value == instance.read[i]) continue;
    instance.read[i] = value;
    const uint32_t raw = edition::RawFromPlain(value, session.Parameter(i));
    if (instance.applyAll || raw != instance.applied[i]) {
      instance.applied[i] = raw;
      moved |= 1u << i;
    }
  }
  instance.applyAll = false;
  if (moved != 0) {
    for (int i = 0; i < session.ParameterCount(); ++i) {
      if (moved & (1u << i)) {
        session.WriteValue(i, instance.applied[i]);
      } else {
        session.WriteNoValue(i);
      }
    }
    session.Apply();
  }
  session.Play(0, instance.input, instance.output, sampleCount);
  if (instance.level != nullptr) *instance.level = edition::PeakOf(instance.output, sampleCount, 0.0f);
}

// [instantiation]
void Deactivate(LV2_Handle) {}

// [instantiation]
void Cleanup(LV2_Handle handle) {
  auto* instance = static_cast<Instance*>(handle);
  instance->~Instance();
  std::free(instance);
}

// [thread-safe]
const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor pluginDescriptor = {thisEdition.uri, &Instantiate, &ConnectPort, &Activate,
                                         &Run,            &Deactivate,  &Cleanup,     &ExtensionData};

}  // namespace
}  // namespace yorl::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &yorl::lv2::pluginDescriptor : nullptr;
}

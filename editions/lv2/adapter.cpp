// The LV2 side of a machine: one instance per channel, driven as the host drives a machine.
//
//   instantiate  CreateMachine, with a HostTiming for 120 BPM and 4 ticks per beat at the host's rate
//   activate     Initialize; no port is read (a host may connect them only afterwards)
//   run(n)       the first after activate applies every control; a later one applies the controls
//                that moved, every other field at its noValue; then the input, copied to the
//                output, is processed in place with both mode bits. n 0 does nothing.
//   cleanup      the machine deleted through its own destructor
//
// Nothing in run allocates, locks or logs.
#include <lv2/core/lv2.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "editions/lv2/control_value.h"
#include "editions/lv2/edition.h"

namespace yorl::lv2 {
namespace {

// The machines call ShowMessage only from RunCommand, which no LV2 host can reach; it shows nothing.
void YORL_THISCALL ShowNothing(HostServices*, const char*) {}
const HostServicesOperations silentServicesOperations = {nullptr, nullptr, &ShowNothing};
HostServices silentServices = {&silentServicesOperations};

// Trivially destructible: its storage is taken and given back like a machine's.
struct Instance {
  MachineBase* machine = nullptr;
  HostTiming timing{};
  int parameterCount = 0;
  int fieldOffset[MaxParameters] = {};
  const float* input = nullptr;
  float* output = nullptr;
  const float* controls[MaxParameters] = {};
  uint32_t applied[MaxParameters] = {};  // the raw value last applied, per parameter
  bool applyAll = true;                  // the next run is the first since activate
};

static_assert(std::is_trivially_destructible_v<Instance>);

const ParameterDescriptor& Parameter(int index) { return *thisEdition.descriptor->parameters[index]; }

void WriteField(Instance& instance, int index, uint32_t raw) {
  auto* block = static_cast<uint8_t*>(instance.machine->values) + instance.fieldOffset[index];
  block[0] = static_cast<uint8_t>(raw);
  if (ParameterFieldWidth(Parameter(index).type) == 2) block[1] = static_cast<uint8_t>(raw >> 8);
}

LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*) {
  const MachineDescriptor& descriptor = *thisEdition.descriptor;
  if (descriptor.parameterCount < 0 || descriptor.parameterCount > MaxParameters) return nullptr;
  void* storage = std::malloc(sizeof(Instance));
  if (storage == nullptr) return nullptr;
  auto* instance = new (storage) Instance;
  instance->machine = thisEdition.createMachine();
  if (instance->machine == nullptr) {
    std::free(instance);
    return nullptr;
  }
  instance->parameterCount = descriptor.parameterCount;
  int offset = 0;
  for (int i = 0; i < descriptor.parameterCount; ++i) {
    instance->fieldOffset[i] = offset;
    offset += ParameterFieldWidth(Parameter(i).type);
  }
  instance->timing.samplesPerTick = DefaultSamplesPerTick(sampleRate);
  instance->machine->timing = &instance->timing;
  instance->machine->services = &silentServices;
  return instance;
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto& instance = *static_cast<Instance*>(handle);
  if (port == AudioInputPort) {
    instance.input = static_cast<const float*>(data);
  } else if (port == AudioOutputPort) {
    instance.output = static_cast<float*>(data);
  } else if (port - FirstControlPort < static_cast<uint32_t>(instance.parameterCount)) {
    instance.controls[port - FirstControlPort] = static_cast<const float*>(data);
  }
}

void Activate(LV2_Handle handle) {
  auto& instance = *static_cast<Instance*>(handle);
  instance.machine->operations->Initialize(instance.machine, 0);
  instance.applyAll = true;
}

void Run(LV2_Handle handle, uint32_t sampleCount) {
  auto& instance = *static_cast<Instance*>(handle);
  if (sampleCount == 0) return;
  MachineBase* machine = instance.machine;

  bool changed = false;
  for (int i = 0; i < instance.parameterCount; ++i) {
    const uint32_t raw = RawControlValue(*instance.controls[i], Parameter(i));
    if (instance.applyAll || raw != instance.applied[i]) {
      WriteField(instance, i, raw);
      instance.applied[i] = raw;
      changed = true;
    } else {
      WriteField(instance, i, static_cast<uint32_t>(Parameter(i).noValue));
    }
  }
  instance.applyAll = false;
  if (changed) machine->operations->ApplyParameters(machine);

  float* samples = instance.output;
  if (instance.input != samples) std::memmove(samples, instance.input, sizeof(float) * sampleCount);
  // A machine counts samples in 32 bits; its processing does not depend on where a block is cut.
  constexpr uint32_t longestBlock = 1u << 30;
  while (sampleCount > 0) {
    const uint32_t count = sampleCount < longestBlock ? sampleCount : longestBlock;
    machine->operations->ProcessBlock(machine, samples, static_cast<int32_t>(count), ModeInput | ModeOutput);
    samples += count;
    sampleCount -= count;
  }
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle handle) {
  auto* instance = static_cast<Instance*>(handle);
  instance->machine->operations->Destroy(instance->machine, DestroyFreeStorage);
  std::free(instance);
}

const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor pluginDescriptor = {thisEdition.uri, &Instantiate, &ConnectPort, &Activate,
                                         &Run,            &Deactivate,  &Cleanup,     &ExtensionData};

}  // namespace
}  // namespace yorl::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &yorl::lv2::pluginDescriptor : nullptr;
}

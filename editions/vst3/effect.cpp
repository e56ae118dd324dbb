// The VST3 side of a machine: one object that is the component, the audio processor, the edit
// controller and the unit information at once (a single-component effect), over the C declarations
// of the VST3 ABI that DPF installs.
//
//   setupProcessing   the sample rate; the tick is 120 BPM and 4 ticks per beat until the DAW's
//                     tempo comes with a block
//   setActive(true)   CreateMachine and Initialize, one machine per channel of the bus; the first
//                     block then applies every parameter (a new instance: the declared defaults)
//   process           the block cut at each sample offset that carries parameter changes; the
//                     changes of one offset go to each machine in one ApplyParameters, every other
//                     field at its noValue; the input, copied to the output, is processed in place
//   setActive(false)  the machines deleted through their own destructors
//
// Nothing in process allocates, locks or makes a system call.
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/unit.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "editions/vst3/machine_set.h"
#include "editions/vst3/vst3_ids.h"

#ifndef YORL_VERSION
#define YORL_VERSION "0"
#endif
// The name DAWs list: the deliverable's, "Yorl Sprunde" (the descriptor's may be spelt otherwise).
#ifndef YORL_PLUGIN_NAME
#define YORL_PLUGIN_NAME "Yorl"
#endif

namespace yorl::vst3 {
namespace {

constexpr uint32_t NoPending = 0xffffffffu;
constexpr uint32_t InfiniteTail = 0xffffffffu;
constexpr int MaxQueues = MaxParameters + 1;
constexpr size_t StateCapacity = 4096;

void CopyString(int16_t* out, const char* text, size_t capacity) {
  size_t i = 0;
  for (; i + 1 < capacity && text[i] != '\0'; ++i) out[i] = static_cast<uint8_t>(text[i]);
  out[i] = 0;
}

// A UTF-16 text as ASCII; false when it holds anything else or does not fit.
bool AsciiOf(const int16_t* text, char* out, size_t capacity) {
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    if (i + 1 >= capacity || text[i] < 0 || text[i] > 0x7e) return false;
    out[i] = static_cast<char>(text[i]);
  }
  out[i] = '\0';
  return true;
}

int SettingCount() { return ThisEdition().settingCount; }
bool HasPrograms() { return SettingCount() > 0; }

// A parameter id as the index of a machine parameter, or -1 for the program list's, or -2.
int IndexOfId(v3_param_id id) {
  if (id < static_cast<uint32_t>(ParameterCount())) return static_cast<int>(id);
  if (id == ProgramParameterId && HasPrograms()) return -1;
  return -2;
}

int ProgramOfNormalized(double normalized) {
  const int last = SettingCount() - 1;
  if (!(normalized >= 0.0)) return 0;
  if (normalized >= 1.0) return last;
  return static_cast<int>(normalized * last + 0.5);
}

int ChannelsOfArrangement(v3_speaker_arrangement arrangement) {
  int count = 0;
  for (; arrangement != 0; arrangement &= arrangement - 1) ++count;
  return count;
}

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
  double sampleRate = 44100.0;
  v3_speaker_arrangement arrangement = V3_SPEAKER_L | V3_SPEAKER_R;
  bool active = false;
  double controllerValue[MaxParameters] = {};  // the edit controller's, normalized
  int program = 0;

  // Shared: the state the main thread sets, taken by the next block; the raw values the machines
  // hold (or take when activated); the tick the DAW's tempo gives, for the texts.
  std::atomic<uint32_t> pending[MaxParameters];
  std::atomic<uint32_t> current[MaxParameters];
  std::atomic<int32_t> samplesPerTick{0};

  // The audio thread's (and the main thread's while not active).
  MachineSet machines;
  bool applyAll = true;
  int32_t machineSamplesPerTick = 0;

  Effect();
};

// The slot's offset within Effect gives the object from the address a host calls with.
Effect& From(void* self, size_t offset) { return *reinterpret_cast<Effect*>(static_cast<char*>(self) - offset); }
Effect& FromComponent(void* self) { return From(self, offsetof(Effect, component)); }
Effect& FromProcessor(void* self) { return From(self, offsetof(Effect, processor)); }
Effect& FromController(void* self) { return From(self, offsetof(Effect, controller)); }
Effect& FromUnitInfo(void* self) { return From(self, offsetof(Effect, unitInfo)); }
Effect& FromContext(void* self) { return From(self, offsetof(Effect, contextRequirements)); }

// --- FUnknown, for every interface of the object --------------------------------------------------

v3_result QueryInterface(Effect& e, const v3_tuid iid, void** object) {
  void* found = nullptr;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
      v3_tuid_match(iid, v3_component_iid)) {
    found = &e.component;
  } else if (v3_tuid_match(iid, v3_audio_processor_iid)) {
    found = &e.processor;
  } else if (v3_tuid_match(iid, v3_edit_controller_iid)) {
    found = &e.controller;
  } else if (v3_tuid_match(iid, v3_unit_information_iid)) {
    found = &e.unitInfo;
  } else if (v3_tuid_match(iid, v3_process_context_requirements_iid)) {
    found = &e.contextRequirements;
  }
  if (object != nullptr) *object = found;
  if (found == nullptr) return V3_NO_INTERFACE;
  e.references.fetch_add(1, std::memory_order_relaxed);
  return V3_OK;
}

uint32_t Ref(Effect& e) { return e.references.fetch_add(1, std::memory_order_relaxed) + 1; }

void DestroyEffect(Effect& e);

uint32_t Unref(Effect& e) {
  const uint32_t left = e.references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) DestroyEffect(e);
  return left;
}

template <Effect& (*Of)(void*)>
v3_result V3_API QueryInterfaceOf(void* self, const v3_tuid iid, void** object) {
  return QueryInterface(Of(self), iid, object);
}
template <Effect& (*Of)(void*)>
uint32_t V3_API RefOf(void* self) {
  return Ref(Of(self));
}
template <Effect& (*Of)(void*)>
uint32_t V3_API UnrefOf(void* self) {
  return Unref(Of(self));
}
#define YORL_FUNKNOWN(Of) {&QueryInterfaceOf<Of>, &RefOf<Of>, &UnrefOf<Of>}

// --- IPluginBase, shared by the component and the controller --------------------------------------

void SetHandler(Effect& e, v3_component_handler** handler) {
  if (handler != nullptr) v3_cpp_obj_ref(handler);
  if (e.handler != nullptr) v3_cpp_obj_unref(e.handler);
  e.handler = handler;
}

void SetActive(Effect& e, bool active);

template <Effect& (*Of)(void*)>
v3_result V3_API Initialize(void* self, v3_funknown**) {
  ++Of(self).initializeCount;
  return V3_OK;
}
template <Effect& (*Of)(void*)>
v3_result V3_API Terminate(void* self) {
  Effect& e = Of(self);
  if (e.initializeCount > 0 && --e.initializeCount == 0) {
    SetActive(e, false);
    SetHandler(e, nullptr);
  }
  return V3_OK;
}

// --- State ------------------------------------------------------------------------------------------

bool ReadAll(v3_bstream** stream, char* text, size_t capacity, size_t* length) {
  *length = 0;
  if (stream == nullptr) return false;
  while (*length < capacity) {
    int32_t read = 0;
    const v3_result result = v3_cpp_obj(stream)->read(stream, text + *length, static_cast<int32_t>(capacity - *length),
                                                      &read);
    if (result != V3_OK || read <= 0) break;
    *length += static_cast<size_t>(read);
  }
  return true;
}

// The raw values of the state in a stream, over `raw`; false when it names none of them.
bool StateOf(v3_bstream** stream, uint32_t* raw) {
  char text[StateCapacity];
  size_t length = 0;
  return ReadAll(stream, text, sizeof text, &length) && ReadState(text, length, raw);
}

// The values the machines hold now, or will take at the next block.
void CurrentValues(Effect& e, uint32_t* raw) {
  for (int i = 0; i < ParameterCount(); ++i) {
    const uint32_t pending = e.pending[i].load(std::memory_order_acquire);
    raw[i] = pending != NoPending ? pending : e.current[i].load(std::memory_order_acquire);
  }
}

// --- IComponent -------------------------------------------------------------------------------------

v3_result V3_API GetControllerClassId(void*, v3_tuid) { return V3_NOT_IMPLEMENTED; }
v3_result V3_API SetIoMode(void*, int32_t) { return V3_OK; }

int32_t V3_API GetBusCount(void*, int32_t mediaType, int32_t) { return mediaType == V3_AUDIO ? 1 : 0; }

v3_result V3_API GetBusInfo(void* self, int32_t mediaType, int32_t direction, int32_t index, v3_bus_info* info) {
  if (mediaType != V3_AUDIO || index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->media_type = V3_AUDIO;
  info->direction = direction;
  info->channel_count = ChannelsOfArrangement(FromComponent(self).arrangement);
  CopyString(info->bus_name, direction == V3_INPUT ? "Input" : "Output", 128);
  info->bus_type = V3_MAIN;
  info->flags = V3_DEFAULT_ACTIVE;
  return V3_OK;
}

v3_result V3_API GetRoutingInfo(void*, v3_routing_info*, v3_routing_info*) { return V3_NOT_IMPLEMENTED; }

v3_result V3_API ActivateBus(void*, int32_t mediaType, int32_t, int32_t index, v3_bool) {
  return mediaType == V3_AUDIO && index == 0 ? V3_OK : V3_INVALID_ARG;
}

void SetActive(Effect& e, bool active) {
  if (active == e.active) return;
  if (active) {
    int32_t samplesPerTick = e.samplesPerTick.load(std::memory_order_relaxed);
    if (samplesPerTick <= 0) samplesPerTick = SamplesPerTick(e.sampleRate, 120.0);
    if (!e.machines.Create(ChannelsOfArrangement(e.arrangement), samplesPerTick)) return;
    e.machineSamplesPerTick = samplesPerTick;
    e.applyAll = true;
  } else {
    e.machines.Destroy();
  }
  e.active = active;
}

v3_result V3_API ComponentSetActive(void* self, v3_bool state) {
  Effect& e = FromComponent(self);
  SetActive(e, state != 0);
  return e.active == (state != 0) ? V3_OK : V3_NOMEM;
}

v3_result V3_API ComponentSetState(void* self, v3_bstream** stream) {
  Effect& e = FromComponent(self);
  uint32_t raw[MaxParameters];
  CurrentValues(e, raw);
  if (!StateOf(stream, raw)) return V3_INVALID_ARG;
  for (int i = 0; i < ParameterCount(); ++i) {
    e.controllerValue[i] = NormalizedOfRaw(i, raw[i]);
    if (e.active) {
      e.pending[i].store(raw[i], std::memory_order_release);
    } else {
      e.current[i].store(raw[i], std::memory_order_release);
    }
  }
  return V3_OK;
}

v3_result V3_API ComponentGetState(void* self, v3_bstream** stream) {
  if (stream == nullptr) return V3_INVALID_ARG;
  uint32_t raw[MaxParameters];
  CurrentValues(FromComponent(self), raw);
  char text[StateCapacity];
  const size_t length = WriteState(raw, text, sizeof text);
  size_t written = 0;
  while (written < length) {
    int32_t count = 0;
    const v3_result result =
        v3_cpp_obj(stream)->write(stream, text + written, static_cast<int32_t>(length - written), &count);
    if (result != V3_OK || count <= 0) return V3_FALSE;
    written += static_cast<size_t>(count);
  }
  return V3_OK;
}

const v3_component_cpp componentTable = {
    YORL_FUNKNOWN(FromComponent),
    {&Initialize<FromComponent>, &Terminate<FromComponent>},
    {&GetControllerClassId, &SetIoMode, &GetBusCount, &GetBusInfo, &GetRoutingInfo, &ActivateBus,
     &ComponentSetActive, &ComponentSetState, &ComponentGetState},
};

// --- IAudioProcessor --------------------------------------------------------------------------------

v3_result V3_API SetBusArrangements(void* self, v3_speaker_arrangement* inputs, int32_t inputCount,
                                    v3_speaker_arrangement* outputs, int32_t outputCount) {
  Effect& e = FromProcessor(self);
  if (e.active || inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr) return V3_FALSE;
  const int channels = ChannelsOfArrangement(inputs[0]);
  if (channels < 1 || channels > MaxChannels || ChannelsOfArrangement(outputs[0]) != channels) return V3_FALSE;
  e.arrangement = outputs[0];
  return V3_OK;
}

v3_result V3_API GetBusArrangement(void* self, int32_t, int32_t index, v3_speaker_arrangement* arrangement) {
  if (index != 0 || arrangement == nullptr) return V3_INVALID_ARG;
  *arrangement = FromProcessor(self).arrangement;
  return V3_OK;
}

v3_result V3_API CanProcessSampleSize(void*, int32_t size) { return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE; }
uint32_t V3_API GetLatencySamples(void*) { return 0; }

v3_result V3_API SetupProcessing(void* self, v3_process_setup* setup) {
  Effect& e = FromProcessor(self);
  if (setup == nullptr || setup->symbolic_sample_size != V3_SAMPLE_32 || !(setup->sample_rate > 0.0)) return V3_FALSE;
  e.sampleRate = setup->sample_rate;
  return V3_OK;
}

v3_result V3_API SetProcessing(void*, v3_bool) { return V3_OK; }

// One queue of the block's parameter changes, read point by point.
struct Queue {
  v3_param_value_queue** queue;
  int index;  // the machine parameter, or -1 for the program list
  int32_t points;
  int32_t next;
  int32_t offset;  // of the next point
  double value;
};

void ReadPoint(Queue& q, int32_t from, int32_t frames) {
  int32_t offset = 0;
  double value = 0.0;
  if (v3_cpp_obj(q.queue)->get_point(q.queue, q.next, &offset, &value) != V3_OK) {
    q.next = q.points;  // a queue that cannot be read ends here
    return;
  }
  // A point outside the block, or before one already taken, applies at the nearest time it can.
  q.offset = offset < from ? from : offset > frames ? frames : offset;
  q.value = value;
}

v3_result V3_API Process(void* self, v3_process_data* data) {
  Effect& e = FromProcessor(self);
  if (!e.active || data == nullptr) return V3_NOT_INITIALIZED;
  if (data->symbolic_sample_size != V3_SAMPLE_32) return V3_INVALID_ARG;
  const int32_t frames = data->nframes > 0 ? data->nframes : 0;

  // The DAW's tempo, for the texts only: the machines' sound does not depend on it.
  if (data->ctx != nullptr && (data->ctx->state & V3_PROCESS_CTX_TEMPO_VALID) != 0) {
    const int32_t samplesPerTick = SamplesPerTick(e.sampleRate, data->ctx->bpm);
    if (samplesPerTick != e.machineSamplesPerTick) {
      e.machineSamplesPerTick = samplesPerTick;
      e.machines.SetSamplesPerTick(samplesPerTick);
    }
    e.samplesPerTick.store(samplesPerTick, std::memory_order_relaxed);
  }

  // The input, copied to the output, is processed there in place.
  float* buffers[MaxChannels] = {};
  int channels = 0;
  if (data->num_output_buses > 0 && data->outputs != nullptr && data->outputs[0].channel_buffers_32 != nullptr) {
    v3_audio_bus_buffers& output = data->outputs[0];
    const v3_audio_bus_buffers* input =
        data->num_input_buses > 0 && data->inputs != nullptr && data->inputs[0].channel_buffers_32 != nullptr
            ? &data->inputs[0]
            : nullptr;
    channels = output.num_channels < e.machines.channels() ? output.num_channels : e.machines.channels();
    for (int c = 0; c < channels; ++c) {
      buffers[c] = output.channel_buffers_32[c];
      const float* in = input != nullptr && c < input->num_channels ? input->channel_buffers_32[c] : nullptr;
      if (frames == 0) continue;
      if (in == nullptr) {
        std::memset(buffers[c], 0, sizeof(float) * static_cast<size_t>(frames));
      } else if (in != buffers[c]) {
        std::memmove(buffers[c], in, sizeof(float) * static_cast<size_t>(frames));
      }
    }
    for (int c = channels; c < output.num_channels; ++c) {
      if (output.channel_buffers_32[c] != nullptr && frames > 0) {
        std::memset(output.channel_buffers_32[c], 0, sizeof(float) * static_cast<size_t>(frames));
      }
    }
    output.channel_silence_bitset = 0;
  }

  // The queues of the parameters we know.
  Queue queues[MaxQueues];
  int queueCount = 0;
  v3_param_changes** changes = data->input_params;
  const int32_t changeCount = changes != nullptr ? v3_cpp_obj(changes)->get_param_count(changes) : 0;
  for (int32_t i = 0; i < changeCount && queueCount < MaxQueues; ++i) {
    v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, i);
    if (queue == nullptr) continue;
    const int index = IndexOfId(v3_cpp_obj(queue)->get_param_id(queue));
    const int32_t points = v3_cpp_obj(queue)->get_point_count(queue);
    if (index == -2 || points <= 0) continue;
    Queue& q = queues[queueCount++];
    q = {queue, index, points, 0, 0, 0.0};
    ReadPoint(q, 0, frames);
  }

  uint32_t raw[MaxParameters];
  bool changed[MaxParameters];
  for (int i = 0; i < ParameterCount(); ++i) raw[i] = e.current[i].load(std::memory_order_relaxed);
  int32_t position = 0;
  bool first = true;
  for (;;) {
    // The next time that carries a change: the block's start for a new activation or a new state.
    int32_t at = frames + 1;
    for (int q = 0; q < queueCount; ++q) {
      if (queues[q].next < queues[q].points && queues[q].offset < at) at = queues[q].offset;
    }
    if (first) {
      bool startChanges = e.applyAll;
      for (int i = 0; i < ParameterCount() && !startChanges; ++i) {
        startChanges = e.pending[i].load(std::memory_order_relaxed) != NoPending;
      }
      if (startChanges) at = 0;
    }
    if (at > frames) break;
    e.machines.Process(buffers, channels, static_cast<uint32_t>(position), static_cast<uint32_t>(at - position));
    position = at;

    bool any = false;
    for (int i = 0; i < ParameterCount(); ++i) changed[i] = false;
    if (first) {
      for (int i = 0; i < ParameterCount(); ++i) {
        const uint32_t pending = e.pending[i].exchange(NoPending, std::memory_order_acq_rel);
        if (pending != NoPending) raw[i] = pending;
        if (pending != NoPending || e.applyAll) changed[i] = any = true;
      }
      e.applyAll = false;
    }
    // A program first, then the parameters' own changes of the same time over it.
    for (int pass = 0; pass < 2; ++pass) {
      for (int q = 0; q < queueCount; ++q) {
        Queue& queue = queues[q];
        if ((queue.index == -1) != (pass == 0)) continue;
        while (queue.next < queue.points && queue.offset == at) {
          if (queue.index == -1) {
            const NamedSetting& setting = ThisEdition().settings[ProgramOfNormalized(queue.value)];
            for (int i = 0; i < ParameterCount(); ++i) {
              raw[i] = setting.values[i];
              changed[i] = true;
            }
          } else {
            raw[queue.index] = RawOfNormalized(queue.index, queue.value);
            changed[queue.index] = true;
          }
          any = true;
          if (++queue.next < queue.points) ReadPoint(queue, at, frames);
        }
      }
    }
    if (any) {
      e.machines.Apply(raw, changed);
      for (int i = 0; i < ParameterCount(); ++i) {
        if (changed[i]) e.current[i].store(raw[i], std::memory_order_release);
      }
    }
    first = false;
  }
  e.machines.Process(buffers, channels, static_cast<uint32_t>(position), static_cast<uint32_t>(frames - position));
  return V3_OK;
}

uint32_t V3_API GetTailSamples(void*) { return InfiniteTail; }

const v3_audio_processor_cpp processorTable = {
    YORL_FUNKNOWN(FromProcessor),
    {&SetBusArrangements, &GetBusArrangement, &CanProcessSampleSize, &GetLatencySamples, &SetupProcessing,
     &SetProcessing, &Process, &GetTailSamples},
};

// --- IEditController --------------------------------------------------------------------------------

int32_t TextSamplesPerTick(Effect& e) {
  const int32_t samplesPerTick = e.samplesPerTick.load(std::memory_order_relaxed);
  return samplesPerTick > 0 ? samplesPerTick : SamplesPerTick(e.sampleRate, 120.0);
}

v3_result V3_API SetComponentState(void* self, v3_bstream** stream) {
  Effect& e = FromController(self);
  uint32_t raw[MaxParameters];
  CurrentValues(e, raw);
  if (!StateOf(stream, raw)) return V3_INVALID_ARG;
  for (int i = 0; i < ParameterCount(); ++i) e.controllerValue[i] = NormalizedOfRaw(i, raw[i]);
  return V3_OK;
}

// The controller keeps nothing of its own: the component's state holds every value.
v3_result V3_API ControllerSetState(void*, v3_bstream**) { return V3_OK; }
v3_result V3_API ControllerGetState(void*, v3_bstream**) { return V3_OK; }

int32_t V3_API GetParameterCount(void*) { return ParameterCount() + (HasPrograms() ? 1 : 0); }

v3_result V3_API GetParameterInfo(void*, int32_t index, v3_param_info* info) {
  if (info == nullptr || index < 0 || index >= GetParameterCount(nullptr)) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  if (index < ParameterCount()) {
    const ParameterDescriptor& p = Parameter(index);
    info->param_id = static_cast<v3_param_id>(index);
    CopyString(info->title, p.name, 128);
    CopyString(info->short_title, p.name, 128);
    info->step_count = StepCount(index);
    info->default_normalised_value = NormalizedOfRaw(index, static_cast<uint32_t>(p.defaultValue));
    info->flags = V3_PARAM_CAN_AUTOMATE;
  } else {
    info->param_id = ProgramParameterId;
    CopyString(info->title, "Named setting", 128);
    CopyString(info->short_title, "Setting", 128);
    info->step_count = SettingCount() - 1;
    info->flags = V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE;
  }
  info->unit_id = 0;
  return V3_OK;
}

v3_result V3_API GetParameterStringForValue(void* self, v3_param_id id, double normalized, v3_str_128 output) {
  const int index = IndexOfId(id);
  if (index == -2 || output == nullptr) return V3_INVALID_ARG;
  if (index == -1) {
    CopyString(output, ThisEdition().settings[ProgramOfNormalized(normalized)].name, 128);
    return V3_OK;
  }
  char text[ValueTextSize];
  if (!TextOfRaw(index, RawOfNormalized(index, normalized), TextSamplesPerTick(FromController(self)), text)) {
    return V3_FALSE;
  }
  CopyString(output, text, 128);
  return V3_OK;
}

v3_result V3_API GetParameterValueForString(void* self, v3_param_id id, int16_t* input, double* output) {
  const int index = IndexOfId(id);
  char text[64];
  if (index == -2 || input == nullptr || output == nullptr || !AsciiOf(input, text, sizeof text)) return V3_INVALID_ARG;
  if (index == -1) {
    for (int s = 0; s < SettingCount(); ++s) {
      if (std::strcmp(ThisEdition().settings[s].name, text) == 0) {
        *output = SettingCount() > 1 ? static_cast<double>(s) / (SettingCount() - 1) : 0.0;
        return V3_OK;
      }
    }
    return V3_FALSE;
  }
  uint32_t raw = 0;
  if (!RawOfText(index, text, TextSamplesPerTick(FromController(self)), &raw)) return V3_FALSE;
  *output = NormalizedOfRaw(index, raw);
  return V3_OK;
}

double V3_API NormalizedToPlain(void*, v3_param_id id, double normalized) {
  const int index = IndexOfId(id);
  if (index == -1) return ProgramOfNormalized(normalized);
  if (index < 0) return normalized;
  return RawOfNormalized(index, normalized);
}

double V3_API PlainToNormalized(void*, v3_param_id id, double plain) {
  const int index = IndexOfId(id);
  if (index == -1) {
    if (SettingCount() <= 1 || !(plain > 0.0)) return 0.0;
    return plain >= SettingCount() - 1 ? 1.0 : plain / (SettingCount() - 1);
  }
  if (index < 0) return plain;
  const ParameterDescriptor& p = Parameter(index);
  if (!(plain >= p.minValue)) plain = p.minValue;  // NaN too
  if (plain > p.maxValue) plain = p.maxValue;
  return StepCount(index) > 0 ? (plain - p.minValue) / StepCount(index) : 0.0;
}

double V3_API GetParameterNormalized(void* self, v3_param_id id) {
  Effect& e = FromController(self);
  const int index = IndexOfId(id);
  if (index == -1) return SettingCount() > 1 ? static_cast<double>(e.program) / (SettingCount() - 1) : 0.0;
  return index >= 0 ? e.controllerValue[index] : 0.0;
}

v3_result V3_API SetParameterNormalized(void* self, v3_param_id id, double normalized) {
  Effect& e = FromController(self);
  const int index = IndexOfId(id);
  if (index == -2) return V3_INVALID_ARG;
  if (index >= 0) {
    e.controllerValue[index] = NormalizedOfRaw(index, RawOfNormalized(index, normalized));
    return V3_OK;
  }
  // A program sets every parameter: the host is told to read them again.
  e.program = ProgramOfNormalized(normalized);
  const NamedSetting& setting = ThisEdition().settings[e.program];
  for (int i = 0; i < ParameterCount(); ++i) e.controllerValue[i] = NormalizedOfRaw(i, setting.values[i]);
  if (e.handler != nullptr) v3_cpp_obj(e.handler)->restart_component(e.handler, V3_RESTART_PARAM_VALUES_CHANGED);
  return V3_OK;
}

v3_result V3_API SetComponentHandler(void* self, v3_component_handler** handler) {
  SetHandler(FromController(self), handler);
  return V3_OK;
}

v3_plugin_view** V3_API CreateView(void*, const char*) { return nullptr; }

const v3_edit_controller_cpp controllerTable = {
    YORL_FUNKNOWN(FromController),
    {&Initialize<FromController>, &Terminate<FromController>},
    {&SetComponentState, &ControllerSetState, &ControllerGetState, &GetParameterCount, &GetParameterInfo,
     &GetParameterStringForValue, &GetParameterValueForString, &NormalizedToPlain, &PlainToNormalized,
     &GetParameterNormalized, &SetParameterNormalized, &SetComponentHandler, &CreateView},
};

// --- IUnitInfo: the root unit with the named settings as its program list ---------------------------

int32_t V3_API GetUnitCount(void*) { return 1; }

v3_result V3_API GetUnitInfo(void*, int32_t index, v3_unit_info* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->id = 0;
  info->parent_unit_id = -1;
  CopyString(info->name, YORL_PLUGIN_NAME, 128);
  info->program_list_id = HasPrograms() ? ProgramListId : -1;
  return V3_OK;
}

int32_t V3_API GetProgramListCount(void*) { return HasPrograms() ? 1 : 0; }

v3_result V3_API GetProgramListInfo(void*, int32_t index, v3_program_list_info* info) {
  if (index != 0 || !HasPrograms() || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->id = ProgramListId;
  CopyString(info->name, "Named settings", 128);
  info->programCount = SettingCount();
  return V3_OK;
}

v3_result V3_API GetProgramName(void*, int32_t listId, int32_t index, v3_str_128 name) {
  if (listId != ProgramListId || index < 0 || index >= SettingCount() || name == nullptr) return V3_INVALID_ARG;
  CopyString(name, ThisEdition().settings[index].name, 128);
  return V3_OK;
}

v3_result V3_API GetProgramInfo(void*, int32_t, int32_t, const char*, v3_str_128) { return V3_FALSE; }
v3_result V3_API HasProgramPitchNames(void*, int32_t, int32_t) { return V3_FALSE; }
v3_result V3_API GetProgramPitchName(void*, int32_t, int32_t, int16_t, v3_str_128) { return V3_FALSE; }
int32_t V3_API GetSelectedUnit(void*) { return 0; }
v3_result V3_API SelectUnit(void*, int32_t id) { return id == 0 ? V3_OK : V3_INVALID_ARG; }
v3_result V3_API GetUnitByBus(void*, int32_t, int32_t, int32_t, int32_t, int32_t* unit) {
  if (unit == nullptr) return V3_INVALID_ARG;
  *unit = 0;
  return V3_OK;
}
v3_result V3_API SetUnitProgramData(void*, int32_t, int32_t, v3_bstream**) { return V3_NOT_IMPLEMENTED; }

const v3_unit_information_cpp unitInfoTable = {
    YORL_FUNKNOWN(FromUnitInfo),
    {&GetUnitCount, &GetUnitInfo, &GetProgramListCount, &GetProgramListInfo, &GetProgramName, &GetProgramInfo,
     &HasProgramPitchNames, &GetProgramPitchName, &GetSelectedUnit, &SelectUnit, &GetUnitByBus, &SetUnitProgramData},
};

// --- IProcessContextRequirements: the tempo, for the texts in ticks ---------------------------------

uint32_t V3_API GetProcessContextRequirements(void*) { return V3_PROCESS_CTX_NEED_TEMPO; }

const v3_process_context_requirements_cpp contextRequirementsTable = {
    YORL_FUNKNOWN(FromContext),
    {&GetProcessContextRequirements},
};

Effect::Effect()
    : component(&componentTable),
      processor(&processorTable),
      controller(&controllerTable),
      unitInfo(&unitInfoTable),
      contextRequirements(&contextRequirementsTable) {
  for (int i = 0; i < MaxParameters; ++i) {
    const uint32_t raw = i < ParameterCount() ? static_cast<uint32_t>(Parameter(i).defaultValue) : 0;
    pending[i].store(NoPending, std::memory_order_relaxed);
    current[i].store(raw, std::memory_order_relaxed);
    controllerValue[i] = i < ParameterCount() ? NormalizedOfRaw(i, raw) : 0.0;
  }
}

void DestroyEffect(Effect& e) {
  SetActive(e, false);
  SetHandler(e, nullptr);
  e.~Effect();
  std::free(&e);
}

// --- The factory ------------------------------------------------------------------------------------

void ClassId(v3_tuid id) { ClassIdBytes(ClassIdOf(ThisEdition().uri), id); }

const char* SubCategories() {
  const char* lv2Class = ThisEdition().pluginClass;
  if (std::strcmp(lv2Class, "FilterPlugin") == 0) return "Fx|Filter";
  if (std::strcmp(lv2Class, "DelayPlugin") == 0) return "Fx|Delay";
  return "Fx";
}

struct Factory {
  const v3_plugin_factory_cpp* table;
};

v3_result V3_API FactoryQueryInterface(void* self, const v3_tuid iid, void** object) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
      v3_tuid_match(iid, v3_plugin_factory_2_iid) || v3_tuid_match(iid, v3_plugin_factory_3_iid)) {
    if (object != nullptr) *object = self;
    return V3_OK;
  }
  if (object != nullptr) *object = nullptr;
  return V3_NO_INTERFACE;
}

// The factory is static: counting its references changes nothing.
uint32_t V3_API FactoryRef(void*) { return 1; }
uint32_t V3_API FactoryUnref(void*) { return 1; }

v3_result V3_API GetFactoryInfo(void*, v3_factory_info* info) {
  if (info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  std::strncpy(info->vendor, ThisEdition().descriptor->author, sizeof info->vendor - 1);
  info->flags = 0x10;  // texts in UTF-16 through IPluginFactory3
  return V3_OK;
}

int32_t V3_API CountClasses(void*) { return 1; }

v3_result V3_API GetClassInfo(void*, int32_t index, v3_class_info* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  ClassId(info->class_id);
  info->cardinality = 0x7fffffff;
  std::strncpy(info->category, "Audio Module Class", sizeof info->category - 1);
  std::strncpy(info->name, YORL_PLUGIN_NAME, sizeof info->name - 1);
  return V3_OK;
}

v3_result V3_API GetClassInfo2(void*, int32_t index, v3_class_info_2* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  ClassId(info->class_id);
  info->cardinality = 0x7fffffff;
  std::strncpy(info->category, "Audio Module Class", sizeof info->category - 1);
  std::strncpy(info->name, YORL_PLUGIN_NAME, sizeof info->name - 1);
  std::strncpy(info->sub_categories, SubCategories(), sizeof info->sub_categories - 1);
  std::strncpy(info->vendor, ThisEdition().descriptor->author, sizeof info->vendor - 1);
  std::strncpy(info->version, YORL_VERSION, sizeof info->version - 1);
  std::strncpy(info->sdk_version, "VST 3.7", sizeof info->sdk_version - 1);
  return V3_OK;
}

v3_result V3_API GetClassInfoUtf16(void*, int32_t index, v3_class_info_3* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  ClassId(info->class_id);
  info->cardinality = 0x7fffffff;
  std::strncpy(info->category, "Audio Module Class", sizeof info->category - 1);
  CopyString(info->name, YORL_PLUGIN_NAME, 64);
  std::strncpy(info->sub_categories, SubCategories(), sizeof info->sub_categories - 1);
  CopyString(info->vendor, ThisEdition().descriptor->author, 64);
  CopyString(info->version, YORL_VERSION, 64);
  CopyString(info->sdk_version, "VST 3.7", 64);
  return V3_OK;
}

v3_result V3_API CreateInstance(void*, const v3_tuid classId, const v3_tuid iid, void** instance) {
  if (instance == nullptr) return V3_INVALID_ARG;
  *instance = nullptr;
  v3_tuid ours;
  ClassId(ours);
  if (!v3_tuid_match(classId, ours)) return V3_NO_INTERFACE;
  void* storage = std::malloc(sizeof(Effect));
  if (storage == nullptr) return V3_NOMEM;
  Effect* effect = new (storage) Effect;
  if (QueryInterface(*effect, iid, instance) != V3_OK) {
    DestroyEffect(*effect);
    return V3_NO_INTERFACE;
  }
  return V3_OK;
}

v3_result V3_API SetHostContext(void*, v3_funknown**) { return V3_OK; }

const v3_plugin_factory_cpp factoryTable = {
    {&FactoryQueryInterface, &FactoryRef, &FactoryUnref},
    {&GetFactoryInfo, &CountClasses, &GetClassInfo, &CreateInstance},
    {&GetClassInfo2},
    {&GetClassInfoUtf16, &SetHostContext},
};

Factory factory = {&factoryTable};

}  // namespace
}  // namespace yorl::vst3

#if defined(_WIN32)
#define YORL_VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define YORL_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

YORL_VST3_EXPORT void* V3_API GetPluginFactory() { return &yorl::vst3::factory; }

// What VST3 hosts call once after loading the module and once before unloading it; nothing to do.
#if defined(_WIN32)
YORL_VST3_EXPORT bool InitDll() { return true; }
YORL_VST3_EXPORT bool ExitDll() { return true; }
#else
YORL_VST3_EXPORT bool ModuleEntry(void*) { return true; }
YORL_VST3_EXPORT bool ModuleExit() { return true; }
#endif

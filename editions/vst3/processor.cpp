// IComponent and IAudioProcessor of the Effect (effect.h).
//
//   setupProcessing     the sample rate; texts in ticks at 120 BPM until the DAW's tempo comes
//   setBusArrangements  one machine per channel of the bus (two unless it asks for one)
//   setActive(true)     every machine started afresh, every value applied at once
//   process             the block cut at each sample offset that carries parameter changes; the
//                       changes of one offset in one ApplyParameters (a program first, then the
//                       parameters' own changes of that offset over it)
//   setState            values by symbol, applied at the next block (or at activation)
//
// Nothing in process allocates, locks or makes a system call.
#include <cstring>

#include "editions/vst3/changes.h"
#include "editions/vst3/com.h"

namespace yorl::vst3 {

void SetActive(Effect& e, bool active) {
  if (active == e.instance.Active()) return;
  if (active) {
    e.instance.Activate(e.sampleRate);
  } else {
    e.instance.Deactivate();
  }
}

void TakeValues(Effect& e) {
  for (int i = 0; i < ParameterCount(); ++i) e.controllerValue[i] = edition::NormalizedFromRaw(e.instance.Value(i), i);
}

int ChannelsOfArrangement(v3_speaker_arrangement arrangement) {
  int count = 0;
  for (; arrangement != 0; arrangement &= arrangement - 1) ++count;
  return count;
}

namespace {

constexpr uint32_t InfiniteTail = 0xffffffffu;

// --- IComponent [main-thread] ---------------------------------------------------------------------

v3_result V3_API GetControllerClassId(void*, v3_tuid) { return V3_NOT_IMPLEMENTED; }
v3_result V3_API SetIoMode(void*, int32_t) { return V3_OK; }

int32_t V3_API GetBusCount(void*, int32_t mediaType, int32_t) { return mediaType == V3_AUDIO ? 1 : 0; }

v3_result V3_API GetBusInfo(void* self, int32_t mediaType, int32_t direction, int32_t index, v3_bus_info* info) {
  if (mediaType != V3_AUDIO || index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->media_type = V3_AUDIO;
  info->direction = direction;
  info->channel_count = ChannelsOfArrangement(FromComponent(self).arrangement);
  edition::CopyBounded(info->bus_name, direction == V3_INPUT ? "Input" : "Output");
  info->bus_type = V3_MAIN;
  info->flags = V3_DEFAULT_ACTIVE;
  return V3_OK;
}

v3_result V3_API GetRoutingInfo(void*, v3_routing_info*, v3_routing_info*) { return V3_NOT_IMPLEMENTED; }

v3_result V3_API ActivateBus(void*, int32_t mediaType, int32_t, int32_t index, v3_bool) {
  return mediaType == V3_AUDIO && index == 0 ? V3_OK : V3_INVALID_ARG;
}

v3_result V3_API ComponentSetActive(void* self, v3_bool state) {
  SetActive(FromComponent(self), state != 0);
  return V3_OK;
}

// The whole stream, to its end: a read of nothing, which some hosts' streams report as V3_FALSE.
v3_result V3_API ComponentSetState(void* self, v3_bstream** stream) {
  Effect& e = FromComponent(self);
  if (stream == nullptr) return V3_INVALID_ARG;
  char text[Instance::MaxStateSize];
  size_t length = 0;
  const bool whole = edition::ReadWholeStream(text, sizeof text, &length, [stream](char* into, size_t asked) -> int64_t {
    int32_t read = 0;
    const v3_result result = v3_cpp_obj(stream)->read(stream, into, static_cast<int32_t>(asked), &read);
    if (read == 0 && (result == V3_OK || result == V3_FALSE)) return 0;
    return result == V3_OK && read >= 0 ? read : -1;
  });
  if (!whole || !e.instance.LoadState(text, length)) return V3_INVALID_ARG;
  TakeValues(e);
  return V3_OK;
}

v3_result V3_API ComponentGetState(void* self, v3_bstream** stream) {
  if (stream == nullptr) return V3_INVALID_ARG;
  char text[Instance::MaxStateSize];
  const size_t length = FromComponent(self).instance.SaveState(text, sizeof text);
  if (length > sizeof text) return V3_FALSE;
  const bool written = edition::WriteWholeStream(text, length, [stream](const char* bytes, size_t count) -> int64_t {
    int32_t wrote = 0;
    const v3_result result = v3_cpp_obj(stream)->write(stream, const_cast<char*>(bytes), static_cast<int32_t>(count), &wrote);
    return result == V3_OK ? wrote : -1;
  });
  return written ? V3_OK : V3_FALSE;
}

// --- IAudioProcessor ------------------------------------------------------------------------------

// [main-thread]
v3_result V3_API SetBusArrangements(void* self, v3_speaker_arrangement* inputs, int32_t inputCount,
                                    v3_speaker_arrangement* outputs, int32_t outputCount) {
  Effect& e = FromProcessor(self);
  if (e.instance.Active() || inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr) {
    return V3_FALSE;
  }
  const int channels = ChannelsOfArrangement(inputs[0]);
  if (channels < 1 || channels > edition::MaxChannels || ChannelsOfArrangement(outputs[0]) != channels) return V3_FALSE;
  if (channels != e.instance.Channels()) {
    // Machines for the new channel count, with the values the old ones had.
    uint32_t values[MaxParameters];
    for (int i = 0; i < ParameterCount(); ++i) values[i] = e.instance.Value(i);
    e.instance.Destroy();
    if (!e.instance.Create(channels)) return V3_NOMEM;
    for (int i = 0; i < ParameterCount(); ++i) e.instance.SetValue(i, values[i]);
  }
  e.arrangement = outputs[0];
  return V3_OK;
}

// [main-thread]
v3_result V3_API GetBusArrangement(void* self, int32_t, int32_t index, v3_speaker_arrangement* arrangement) {
  if (index != 0 || arrangement == nullptr) return V3_INVALID_ARG;
  *arrangement = FromProcessor(self).arrangement;
  return V3_OK;
}

// [main-thread]
v3_result V3_API CanProcessSampleSize(void*, int32_t size) { return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE; }
// [main-thread]
uint32_t V3_API GetLatencySamples(void*) { return 0; }

// [main-thread]
v3_result V3_API SetupProcessing(void* self, v3_process_setup* setup) {
  Effect& e = FromProcessor(self);
  if (setup == nullptr || setup->symbolic_sample_size != V3_SAMPLE_32 || !(setup->sample_rate > 0.0)) return V3_FALSE;
  e.sampleRate = setup->sample_rate;
  return V3_OK;
}

// [main-thread]
v3_result V3_API SetProcessing(void*, v3_bool) { return V3_OK; }

// [audio-thread]
v3_result V3_API Process(void* self, v3_process_data* data) {
  Effect& e = FromProcessor(self);
  Instance& instance = e.instance;
  if (!instance.Active() || data == nullptr) return V3_NOT_INITIALIZED;
  if (data->symbolic_sample_size != V3_SAMPLE_32) return V3_INVALID_ARG;
  const uint32_t frames = data->nframes > 0 ? static_cast<uint32_t>(data->nframes) : 0;

  // The DAW's tempo, for the texts in ticks only: the machines' sound does not depend on it.
  if (data->ctx != nullptr && (data->ctx->state & V3_PROCESS_CTX_TEMPO_VALID) != 0) instance.SetTempo(data->ctx->bpm);

  // The main bus, every channel of the instance; a block of samples needs them all.
  const float* inputs[edition::MaxChannels] = {};
  float* outputs[edition::MaxChannels] = {};
  const int channels = instance.Channels();
  if (frames > 0) {
    if (data->num_output_buses < 1 || data->outputs == nullptr || data->outputs[0].channel_buffers_32 == nullptr ||
        data->outputs[0].num_channels < channels) {
      return V3_INVALID_ARG;
    }
    const v3_audio_bus_buffers* input =
        data->num_input_buses > 0 && data->inputs != nullptr && data->inputs[0].channel_buffers_32 != nullptr
            ? &data->inputs[0]
            : nullptr;
    for (int c = 0; c < channels; ++c) {
      outputs[c] = data->outputs[0].channel_buffers_32[c];
      if (outputs[c] == nullptr) return V3_INVALID_ARG;
      inputs[c] = input != nullptr && c < input->num_channels ? input->channel_buffers_32[c] : nullptr;
    }
    data->outputs[0].channel_silence_bitset = 0;
  }
  instance.Play(inputs, outputs, frames, Changes(data->input_params, data->output_params, frames));
  return V3_OK;
}

// [main-thread]
uint32_t V3_API GetTailSamples(void*) { return InfiniteTail; }

}  // namespace

const v3_component_cpp componentTable = {
    YORL_FUNKNOWN(FromComponent),
    {&Initialize<FromComponent>, &Terminate<FromComponent>},
    {&GetControllerClassId, &SetIoMode, &GetBusCount, &GetBusInfo, &GetRoutingInfo, &ActivateBus,
     &ComponentSetActive, &ComponentSetState, &ComponentGetState},
};

const v3_audio_processor_cpp processorTable = {
    YORL_FUNKNOWN(FromProcessor),
    {&SetBusArrangements, &GetBusArrangement, &CanProcessSampleSize, &GetLatencySamples, &SetupProcessing,
     &SetProcessing, &Process, &GetTailSamples},
};

}  // namespace yorl::vst3

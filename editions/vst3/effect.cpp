// The VST3 side of a machine: one object that is the component, the audio processor, the edit
// controller and the unit information at once (a single-component effect), over the C declarations
// of the VST3 ABI that DPF installs.
//
//   createInstance      the instance's machines (editions/common), one per channel of the bus (two
//                       unless setBusArrangements asks for one), every value at its declared default
//   setupProcessing     the sample rate; texts in ticks at 120 BPM until the DAW's tempo comes
//   setActive(true)     every machine started afresh, every value applied at once
//   process             the block cut at each sample offset that carries parameter changes; the
//                       changes of one offset in one ApplyParameters (a program first, then the
//                       parameters' own changes of that offset over it)
//   setState            values by symbol, applied at the next block (or at activation)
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

#include "editions/common/edition_core.h"
#include "editions/vst3/vst3_ids.h"

namespace yorl::vst3 {
namespace {

using edition::Instance;
using edition::Parameter;
using edition::ParameterCount;
using edition::thisEdition;
using edition::thisIdentity;

// VST3's value for a tail without end: the host should keep calling process after the input has
// gone silent.
constexpr uint32_t InfiniteTail = 0xffffffffu;
constexpr int MaxParameters = edition::MaxParameters;
// One queue for each machine parameter and one for the program list.
constexpr int MaxQueues = MaxParameters + 1;

// An ASCII text as the ABI's UTF-16 (a field of `capacity` units), cut to fit, always terminated.
void CopyString(int16_t* out, const char* text, size_t capacity) {
  // One unit is kept for the terminator: with a capacity of 4, "Input" becomes "Inp". The capacity
  // must be at least 1. The cast keeps a byte above 0x7f from being sign-extended.
  size_t i = 0;
  for (; i + 1 < capacity && text[i] != '\0'; ++i) out[i] = static_cast<uint8_t>(text[i]);
  out[i] = 0;
}

// A text into a fixed field of the ABI, cut to fit, always terminated.
void CopyText(char* out, const char* text, size_t capacity) {
  // Writes nothing after the terminator, unlike strncpy; the callers clear the whole structure
  // beforehand.
  size_t i = 0;
  for (; i + 1 < capacity && text[i] != '\0'; ++i) out[i] = text[i];
  out[i] = '\0';
}

// A UTF-16 text as ASCII; false when it holds anything else or does not fit.
bool AsciiOf(const int16_t* text, char* out, size_t capacity) {
  // A capacity of 64 takes at most 63 characters. The units are signed here, so those from 0x8000
  // up appear negative and need the test below zero. After a false return the output is not
  // terminated.
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    if (i + 1 >= capacity || text[i] < 0 || text[i] > 0x7e) return false;
    out[i] = static_cast<char>(text[i]);
  }
  out[i] = '\0';
  return true;
}

int SettingCount() { return thisEdition.settingCount; }
// The program parameter, the program list and the root unit's link to it all depend on this one
// test, so a host finds all of them or none.
bool HasPrograms() { return SettingCount() > 0; }

// A parameter id as the index of a machine parameter, or -1 for the program list's, or -2.
int IndexOfId(v3_param_id id) {
  // Callers treat -1 as the program list and -2 as an unknown id. An edition without settings
  // never yields -1, which keeps callers from indexing an empty settings table.
  const int index = edition::ParameterIndexOfId(id);
  if (index >= 0) return index;
  if (id == ProgramParameterId && HasPrograms()) return -1;
  return -2;
}

// Rounds to the nearest setting and needs at least one. With three settings, last is 2: 0.2 gives
// 0.9, cut to 0, and 0.25 gives 1.0, hence 1. The negated comparison sends NaN to 0 along with the
// negatives.
int ProgramOfNormalized(double normalized) {
  const int last = SettingCount() - 1;
  if (!(normalized >= 0.0)) return 0;
  if (normalized >= 1.0) return last;
  return static_cast<int>(normalized * last + 0.5);
}

// Each speaker is one bit, and every pass clears the lowest bit set: left and right together take
// two passes, so 2. An empty arrangement gives 0, which SetBusArrangements refuses.
int ChannelsOfArrangement(v3_speaker_arrangement arrangement) {
  int count = 0;
  for (; arrangement != 0; arrangement &= arrangement - 1) ++count;
  return count;
}

// One object stands behind five interfaces. A host's pointer is the address of a slot, and the
// slot holds the address of that interface's function table. The object lives until its reference
// count returns to zero; its storage comes from malloc, so it must end through DestroyEffect and
// not delete.
struct Effect {
  // The interfaces: the host holds the address of one of these slots.
  const v3_component_cpp* component;
  const v3_audio_processor_cpp* processor;
  const v3_edit_controller_cpp* controller;
  const v3_unit_information_cpp* unitInfo;
  const v3_process_context_requirements_cpp* contextRequirements;

  // Starts at zero: the QueryInterface in CreateInstance takes the first reference, on the host's
  // behalf.
  std::atomic<uint32_t> references{0};

  // The main thread's.
  int initializeCount = 0;
  // A counted reference; change it through SetHandler alone, which keeps the count right.
  v3_component_handler** handler = nullptr;
  // Noted by SetupProcessing and handed to the machines only when SetActive starts them.
  double sampleRate = edition::DefaultSampleRate;
  // Its speaker count gives the number of machines: CreateInstance reads it, and
  // SetBusArrangements changes both together.
  v3_speaker_arrangement arrangement = V3_SPEAKER_L | V3_SPEAKER_R;
  // What the host's controls show, apart from the values the machines play. SetParameterNormalized
  // writes here alone; the machines get the change when the host passes it to Process.
  double controllerValue[MaxParameters] = {};  // the edit controller's, normalized
  // The setting last chosen through SetParameterNormalized, as an index into the settings. Loading
  // a state leaves it as it is.
  int program = 0;

  Instance instance;

  Effect();
};

// The slot's offset within Effect gives the object from the address a host calls with.
Effect& From(void* self, size_t offset) { return *reinterpret_cast<Effect*>(static_cast<char*>(self) - offset); }
// Every table must be built with the function for its own slot. With 8-byte pointers, the
// processor's slot lies 8 bytes in and 8 are taken off; another slot's function would yield a
// wrong object address.
Effect& FromComponent(void* self) { return From(self, offsetof(Effect, component)); }
Effect& FromProcessor(void* self) { return From(self, offsetof(Effect, processor)); }
Effect& FromController(void* self) { return From(self, offsetof(Effect, controller)); }
Effect& FromUnitInfo(void* self) { return From(self, offsetof(Effect, unitInfo)); }
Effect& FromContext(void* self) { return From(self, offsetof(Effect, contextRequirements)); }

// --- FUnknown, for every interface of the object --------------------------------------------------

v3_result QueryInterface(Effect& e, const v3_tuid iid, void** object) {
  void* found = nullptr;
  // The base interfaces answer with the component's slot whichever interface was asked, so a host
  // that compares FUnknown pointers sees one object.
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
  // An unknown interface leaves null here, so the caller never keeps a stale pointer.
  if (object != nullptr) *object = found;
  if (found == nullptr) return V3_NO_INTERFACE;
  // The reference belongs to the caller, who gives it back through unref.
  e.references.fetch_add(1, std::memory_order_relaxed);
  return V3_OK;
}

// fetch_add returns the count before the addition, hence the + 1. Relaxed order is enough, because
// whoever adds a reference already holds one.
uint32_t Ref(Effect& e) { return e.references.fetch_add(1, std::memory_order_relaxed) + 1; }

void DestroyEffect(Effect& e);

uint32_t Unref(Effect& e) {
  // Acquire and release order make everything other threads did with the object visible to the one
  // that destroys it. The count is kept in a local because e no longer exists after DestroyEffect.
  const uint32_t left = e.references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) DestroyEffect(e);
  return left;
}

// A host calls plain function pointers with only the slot's address. Giving the slot's From
// function as a template argument makes a separate entry point for each interface out of one body.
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
// The three entries that open every interface's table, in the order the ABI calls them: query,
// ref, unref.
#define YORL_FUNKNOWN(Of) {&QueryInterfaceOf<Of>, &RefOf<Of>, &UnrefOf<Of>}

// --- IPluginBase, shared by the component and the controller --------------------------------------

void SetHandler(Effect& e, v3_component_handler** handler) {
  // The new handler is referenced before the old one is released. When both are the same object,
  // the other order could drop its last reference in between. Null just lets go of the old one.
  if (handler != nullptr) v3_cpp_obj_ref(handler);
  if (e.handler != nullptr) v3_cpp_obj_unref(e.handler);
  e.handler = handler;
}

void SetActive(Effect& e, bool active);

template <Effect& (*Of)(void*)>
v3_result V3_API Initialize(void* self, v3_funknown**) {
  // The component and the controller are this same object, and a host may initialise both. The
  // count lets Terminate tell the last of them.
  ++Of(self).initializeCount;
  return V3_OK;
}
template <Effect& (*Of)(void*)>
v3_result V3_API Terminate(void* self) {
  Effect& e = Of(self);
  // After two initialisations, the first terminate only lowers the count to 1; the second
  // deactivates and releases the handler. A surplus call does nothing. The machines themselves
  // stay until the object is destroyed.
  if (e.initializeCount > 0 && --e.initializeCount == 0) {
    SetActive(e, false);
    SetHandler(e, nullptr);
  }
  return V3_OK;
}

// --- State ------------------------------------------------------------------------------------------

// The whole of a stream up to `capacity` bytes, to its end: a read of nothing, which some hosts'
// streams report as V3_FALSE. False when it holds more, when a read fails, or when the stream
// says it read more than it was asked for.
bool ReadAll(v3_bstream** stream, char* text, size_t capacity, size_t* length) {
  *length = 0;
  if (stream == nullptr) return false;
  for (;;) {
    const bool full = *length == capacity;
    char spill;
    const int32_t asked = full ? 1 : static_cast<int32_t>(capacity - *length);
    int32_t read = 0;
    const v3_result result = v3_cpp_obj(stream)->read(stream, full ? &spill : text + *length, asked, &read);
    if (read == 0 && (result == V3_OK || result == V3_FALSE)) return true;
    if (result != V3_OK || read < 0 || read > asked || full) return false;
    *length += static_cast<size_t>(read);
  }
}

// The controller's values from the instance's.
void TakeValues(Effect& e) {
  // Called once a state has been loaded, since LoadState changes only the instance and the host's
  // controls would otherwise show the old values.
  for (int i = 0; i < ParameterCount(); ++i) e.controllerValue[i] = edition::NormalizedFromRaw(e.instance.Value(i), i);
}

// --- IComponent -------------------------------------------------------------------------------------

v3_result V3_API GetControllerClassId(void*, v3_tuid) { return V3_NOT_IMPLEMENTED; }
v3_result V3_API SetIoMode(void*, int32_t) { return V3_OK; }

// One audio bus in each direction and no event bus: parameter changes reach the machines through
// Process alone.
int32_t V3_API GetBusCount(void*, int32_t mediaType, int32_t) { return mediaType == V3_AUDIO ? 1 : 0; }

v3_result V3_API GetBusInfo(void* self, int32_t mediaType, int32_t direction, int32_t index, v3_bus_info* info) {
  if (mediaType != V3_AUDIO || index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->media_type = V3_AUDIO;
  info->direction = direction;
  // Taken from the arrangement, so the host sees the new width after SetBusArrangements. Input and
  // output have the same count.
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
  // Activate starts the machines afresh, so a repeated activation must not get that far: it would
  // cut off what is sounding. This also lets Terminate deactivate without asking first.
  if (active == e.instance.Active()) return;
  if (active) {
    e.instance.Activate(e.sampleRate);
  } else {
    e.instance.Deactivate();
  }
}

v3_result V3_API ComponentSetActive(void* self, v3_bool state) {
  SetActive(FromComponent(self), state != 0);
  return V3_OK;
}

v3_result V3_API ComponentSetState(void* self, v3_bstream** stream) {
  Effect& e = FromComponent(self);
  char text[Instance::MaxStateSize];
  size_t length = 0;
  // LoadState takes all of the text or none of it. On a refusal the controller's values are left
  // alone too, so both sides still agree.
  if (!ReadAll(stream, text, sizeof text, &length) || !e.instance.LoadState(text, length)) return V3_INVALID_ARG;
  TakeValues(e);
  return V3_OK;
}

v3_result V3_API ComponentGetState(void* self, v3_bstream** stream) {
  if (stream == nullptr) return V3_INVALID_ARG;
  char text[Instance::MaxStateSize];
  const size_t length = FromComponent(self).instance.SaveState(text, sizeof text);
  // SaveState returns the length it needs even when that does not fit. Leaving here keeps a
  // partial state out of the host's stream.
  if (length > sizeof text) return V3_FALSE;
  size_t written = 0;
  // A stream may take only part of the text, so the rest is offered again. A write that takes
  // nothing ends the attempt, as the loop would otherwise never finish.
  while (written < length) {
    int32_t count = 0;
    const v3_result result =
        v3_cpp_obj(stream)->write(stream, text + written, static_cast<int32_t>(length - written), &count);
    if (result != V3_OK || count <= 0) return V3_FALSE;
    written += static_cast<size_t>(count);
  }
  return V3_OK;
}

// The host calls by position, so the entries must keep the order of the ABI's declaration. The
// table is constant and shared by all instances.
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
  // A change of channel count destroys the machines, so it is refused while the instance is active
  // and the audio thread may be playing them.
  if (e.instance.Active() || inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr) {
    return V3_FALSE;
  }
  const int channels = ChannelsOfArrangement(inputs[0]);
  // Only the number of speakers matters, not which they are: one or two, the same on both sides,
  // as each channel is processed by its own machine from input to output.
  if (channels < 1 || channels > edition::MaxChannels || ChannelsOfArrangement(outputs[0]) != channels) return V3_FALSE;
  // With the count unchanged the machines are kept and only the arrangement is noted.
  if (channels != e.instance.Channels()) {
    // Machines for the new channel count, with the values the old ones had.
    uint32_t values[MaxParameters];
    // The values are read before Destroy and set after Create, because Create puts every parameter
    // at its default. They reach the new machines at the next activation.
    for (int i = 0; i < ParameterCount(); ++i) values[i] = e.instance.Value(i);
    e.instance.Destroy();
    if (!e.instance.Create(channels)) return V3_NOMEM;
    for (int i = 0; i < ParameterCount(); ++i) e.instance.SetValue(i, values[i]);
  }
  // The channel counts are equal, so this one arrangement serves for both directions;
  // GetBusArrangement reports it for either.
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
  // The comparison is negated so that a NaN rate is refused along with zero and negative ones.
  if (setup == nullptr || setup->symbolic_sample_size != V3_SAMPLE_32 || !(setup->sample_rate > 0.0)) return V3_FALSE;
  // Takes effect at the next activation; machines already running keep the rate they were started
  // with.
  e.sampleRate = setup->sample_rate;
  return V3_OK;
}

v3_result V3_API SetProcessing(void*, v3_bool) { return V3_OK; }

// One queue of the block's parameter changes, read point by point.
struct Queue {
  // Borrowed from the host for the length of one Process call.
  v3_param_value_queue** queue;
  int index;  // the machine parameter, or -1 for the program list
  int32_t points;
  // When it equals points the queue is used up, and offset and value no longer count.
  int32_t next;
  uint32_t offset;  // of the next point
  double value;
};

// The block's changes in time order, as the core takes them: at each offset a program's values
// first, then the parameters' own changes. A point before one already given, or before the block,
// counts at the time reached; one past the block's end, at its end.
class Changes {
 public:
  // `reports` takes the values a program sets, for the host's own view of them (VST3's way for
  // a processor to tell the host of changes it made itself).
  Changes(v3_param_changes** changes, v3_param_changes** reports, uint32_t frames) : reports_(reports), frames_(frames) {
    // A host may pass no change list at all, which counts as an empty one.
    const int32_t count = changes != nullptr ? v3_cpp_obj(changes)->get_param_count(changes) : 0;
    // The queues live in a fixed array, so the audio thread allocates nothing. Queues beyond its
    // size are passed over.
    for (int32_t i = 0; i < count && queueCount_ < MaxQueues; ++i) {
      v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, i);
      if (queue == nullptr) continue;
      const int index = IndexOfId(v3_cpp_obj(queue)->get_param_id(queue));
      const int32_t points = v3_cpp_obj(queue)->get_point_count(queue);
      // Unknown ids and empty queues take no place in the array.
      if (index == -2 || points <= 0) continue;
      Queue& q = queues_[queueCount_++];
      q = {queue, index, points, 0, 0, 0.0};
      // The first point is read ahead, because choosing the earliest queue compares offsets that
      // must already be known.
      Read(q);
    }
  }

  bool operator()(edition::Change& change) {
    // A setting under way is handed out completely before any queue is looked at. With three
    // parameters, a program at 64 and a change of parameter 1 at 64 come out as 0, 1, 2 from the
    // setting and then 1 again, all at time 64. Play joins them in one apply, where the
    // parameter's own value comes last and so wins.
    if (settingNext_ < ParameterCount() && setting_ != nullptr) {
      change = {settingTime_, settingNext_, setting_->values[settingNext_]};
      ++settingNext_;
      return true;
    }
    Queue* earliest = nullptr;
    for (int q = 0; q < queueCount_; ++q) {
      Queue& queue = queues_[q];
      if (queue.next >= queue.points) continue;
      // The strict comparison keeps the host's own order among queues with equal offsets. The
      // second condition is the one exception: the program's queue goes ahead of a parameter's, so
      // that its values don't overwrite those set at the same offset.
      if (earliest == nullptr || queue.offset < earliest->offset ||
          (queue.offset == earliest->offset && queue.index == -1 && earliest->index != -1)) {
        earliest = &queue;
      }
    }
    // False tells Play that no change is left; it then runs on to the end of the block.
    if (earliest == nullptr) return false;
    const uint32_t time = earliest->offset;
    const int index = earliest->index;
    const double value = earliest->value;
    if (++earliest->next < earliest->points) Read(*earliest);
    reached_ = time;
    if (index >= 0) {
      change = {time, index, edition::RawFromNormalized(value, index)};
      return true;
    }
    // These three fields make the next calls hand out the setting. They must be in place before
    // ReportSetting, which reads the setting and its time.
    setting_ = &thisEdition.settings[ProgramOfNormalized(value)];
    settingTime_ = time;
    settingNext_ = 0;
    ReportSetting();
    // The call to itself returns the setting's first value at once. For a machine without
    // parameters there is none, and it goes on to the next point.
    return (*this)(change);
  }

 private:
  // Loads the point that q.next names; callers make sure that it is below q.points.
  void Read(Queue& q) {
    int32_t offset = 0;
    double value = 0.0;
    if (v3_cpp_obj(q.queue)->get_point(q.queue, q.next, &offset, &value) != V3_OK) {
      q.next = q.points;  // a queue that cannot be read ends here
      return;
    }
    uint32_t at = offset < 0 ? 0 : static_cast<uint32_t>(offset);
    if (at < reached_) at = reached_;
    // In a block of 512 samples, an offset of 600 becomes 512, which Play applies after the last
    // sample instead of dropping it.
    q.offset = at > frames_ ? frames_ : at;
    q.value = value;
  }

  void ReportSetting() {
    // A host may offer no list for output changes; the setting is applied all the same.
    if (reports_ == nullptr) return;
    for (int i = 0; i < ParameterCount(); ++i) {
      v3_param_id id = edition::ParameterId(i);
      int32_t index = 0;
      v3_param_value_queue** queue = v3_cpp_obj(reports_)->add_param_data(reports_, &id, &index);
      // A parameter for which the host gives no queue is left out, and the others are still
      // reported.
      if (queue == nullptr) continue;
      // The point carries the program's own offset, so the host records the values where they took
      // effect. The index is passed because the call wants somewhere to put the point's position;
      // nothing reads it.
      v3_cpp_obj(queue)->add_point(queue, static_cast<int32_t>(settingTime_),
                                   edition::NormalizedFromRaw(setting_->values[i], i), &index);
    }
  }

  v3_param_changes** reports_;
  Queue queues_[MaxQueues];
  int queueCount_ = 0;
  uint32_t frames_;
  uint32_t reached_ = 0;
  // Points into the edition's own table and is null until the block's first program change.
  const NamedSetting* setting_ = nullptr;
  uint32_t settingTime_ = 0;
  // The next parameter to hand out; once it reaches ParameterCount() the setting is finished.
  int settingNext_ = 0;
};

v3_result V3_API Process(void* self, v3_process_data* data) {
  Effect& e = FromProcessor(self);
  Instance& instance = e.instance;
  // The machines are started by Activate, so a block before that is refused.
  if (!instance.Active() || data == nullptr) return V3_NOT_INITIALIZED;
  if (data->symbolic_sample_size != V3_SAMPLE_32) return V3_INVALID_ARG;
  // A count of zero or less becomes a flush: Play applies the changes and returns before it
  // touches a buffer.
  const uint32_t frames = data->nframes > 0 ? static_cast<uint32_t>(data->nframes) : 0;

  // The DAW's tempo, for the texts in ticks only: the machines' sound does not depend on it.
  if (data->ctx != nullptr && (data->ctx->state & V3_PROCESS_CTX_TEMPO_VALID) != 0) instance.SetTempo(data->ctx->bpm);

  // The main bus, every channel of the instance; a block of samples needs them all.
  const float* inputs[edition::MaxChannels] = {};
  float* outputs[edition::MaxChannels] = {};
  const int channels = instance.Channels();
  // Hosts may flush parameters without giving any buses, so the buffers are examined only when
  // there are samples to play.
  if (frames > 0) {
    if (data->num_output_buses < 1 || data->outputs == nullptr || data->outputs[0].channel_buffers_32 == nullptr ||
        data->outputs[0].num_channels < channels) {
      return V3_INVALID_ARG;
    }
    // A missing input is no error: its channels stay null, which Play takes as silence.
    const v3_audio_bus_buffers* input =
        data->num_input_buses > 0 && data->inputs != nullptr && data->inputs[0].channel_buffers_32 != nullptr
            ? &data->inputs[0]
            : nullptr;
    for (int c = 0; c < channels; ++c) {
      outputs[c] = data->outputs[0].channel_buffers_32[c];
      if (outputs[c] == nullptr) return V3_INVALID_ARG;
      // A mono input on a stereo instance feeds channel 0, and channel 1 gets silence.
      inputs[c] = input != nullptr && c < input->num_channels ? input->channel_buffers_32[c] : nullptr;
    }
    // A set bit would tell the host that a channel is silent and may be skipped, which is not
    // known of the machines' output.
    data->outputs[0].channel_silence_bitset = 0;
  }
  // The Changes object is a temporary that lives until this statement ends, so it outlasts Play,
  // which calls it for one change after another.
  instance.Play(inputs, outputs, frames, Changes(data->input_params, data->output_params, frames));
  return V3_OK;
}

uint32_t V3_API GetTailSamples(void*) { return InfiniteTail; }

const v3_audio_processor_cpp processorTable = {
    YORL_FUNKNOWN(FromProcessor),
    {&SetBusArrangements, &GetBusArrangement, &CanProcessSampleSize, &GetLatencySamples, &SetupProcessing,
     &SetProcessing, &Process, &GetTailSamples},
};

// --- IEditController --------------------------------------------------------------------------------

// In a single component the component's state is the controller's: it reads the instance's values.
v3_result V3_API SetComponentState(void* self, v3_bstream**) {
  TakeValues(FromController(self));
  return V3_OK;
}

// The controller keeps nothing of its own: the component's state holds every value.
v3_result V3_API ControllerSetState(void*, v3_bstream**) { return V3_OK; }
v3_result V3_API ControllerGetState(void*, v3_bstream**) { return V3_OK; }

// The program parameter comes after the machine's own, so that the index and the id of a machine
// parameter stay equal.
int32_t V3_API GetParameterCount(void*) { return ParameterCount() + (HasPrograms() ? 1 : 0); }

v3_result V3_API GetParameterInfo(void*, int32_t index, v3_param_info* info) {
  if (info == nullptr || index < 0 || index >= GetParameterCount(nullptr)) return V3_INVALID_ARG;
  // Whatever is not set below, such as the units text, then reads as empty or zero.
  std::memset(info, 0, sizeof *info);
  if (index < ParameterCount()) {
    const ParameterDescriptor& p = Parameter(index);
    info->param_id = static_cast<v3_param_id>(index);
    CopyString(info->title, p.name, 128);
    CopyString(info->short_title, p.name, 128);
    // A step count above zero tells the host that the parameter moves in whole steps.
    info->step_count = edition::StepCount(index);
    info->default_normalised_value = edition::NormalizedFromRaw(static_cast<uint32_t>(p.defaultValue), index);
    info->flags = V3_PARAM_CAN_AUTOMATE;
  } else {
    info->param_id = ProgramParameterId;
    CopyString(info->title, "Named setting", 128);
    CopyString(info->short_title, "Setting", 128);
    // A list of three settings has two steps between them, the same division by which
    // ProgramOfNormalized picks a setting.
    info->step_count = SettingCount() - 1;
    // The flags mark a list that selects programs. The automation flag is left out, unlike for the
    // machine's own parameters.
    info->flags = V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE;
  }
  info->unit_id = 0;
  return V3_OK;
}

v3_result V3_API GetParameterStringForValue(void* self, v3_param_id id, double normalized, v3_str_128 output) {
  const int index = IndexOfId(id);
  if (index == -2 || output == nullptr) return V3_INVALID_ARG;
  if (index == -1) {
    CopyString(output, thisEdition.settings[ProgramOfNormalized(normalized)].name, 128);
    return V3_OK;
  }
  char text[128];
  // The text may depend on the other parameters as well; those are taken from the instance, not
  // from controllerValue.
  FromController(self).instance.Text(index, edition::RawFromNormalized(normalized, index), text, sizeof text);
  CopyString(output, text, 128);
  return V3_OK;
}

v3_result V3_API GetParameterValueForString(void* self, v3_param_id id, int16_t* input, double* output) {
  const int index = IndexOfId(id);
  char text[64];
  // Typed text beyond plain ASCII or longer than 63 characters is refused before anything tries to
  // read it.
  if (index == -2 || input == nullptr || output == nullptr || !AsciiOf(input, text, sizeof text)) return V3_INVALID_ARG;
  if (index == -1) {
    // The name must match exactly, case included. The second of three settings gives 1 / 2 = 0.5;
    // a single setting gives 0, which avoids dividing by zero.
    for (int s = 0; s < SettingCount(); ++s) {
      if (std::strcmp(thisEdition.settings[s].name, text) == 0) {
        *output = SettingCount() > 1 ? static_cast<double>(s) / (SettingCount() - 1) : 0.0;
        return V3_OK;
      }
    }
    return V3_FALSE;
  }
  uint32_t raw = 0;
  if (!FromController(self).instance.Parse(index, text, &raw)) return V3_FALSE;
  *output = edition::NormalizedFromRaw(raw, index);
  return V3_OK;
}

double V3_API NormalizedToPlain(void*, v3_param_id id, double normalized) {
  const int index = IndexOfId(id);
  // Plain values of the program parameter are setting indices. An unknown id gets its value back
  // unchanged.
  if (index == -1) return ProgramOfNormalized(normalized);
  if (index < 0) return normalized;
  return edition::RawFromNormalized(normalized, index);
}

double V3_API PlainToNormalized(void*, v3_param_id id, double plain) {
  const int index = IndexOfId(id);
  if (index == -1) {
    // Negative values and NaN fall to the first setting. A single setting also ends here, before
    // the division by zero that would follow.
    if (SettingCount() <= 1 || !(plain > 0.0)) return 0.0;
    return plain >= SettingCount() - 1 ? 1.0 : plain / (SettingCount() - 1);
  }
  if (index < 0) return plain;
  const ParameterDescriptor& p = Parameter(index);
  if (!(plain >= p.minValue)) plain = p.minValue;  // NaN too
  if (plain > p.maxValue) plain = p.maxValue;
  // The value is clamped but not rounded: in a range of 10 to 20, 15 gives 0.5 and 12.5 gives
  // 0.25. A range of one value has no steps and gives 0 instead of dividing by them.
  return edition::StepCount(index) > 0 ? (plain - p.minValue) / edition::StepCount(index) : 0.0;
}

double V3_API GetParameterNormalized(void* self, v3_param_id id) {
  Effect& e = FromController(self);
  const int index = IndexOfId(id);
  // The inverse of ProgramOfNormalized: setting 1 of 4 is 1/3, which that function rounds back to
  // 1.
  if (index == -1) return SettingCount() > 1 ? static_cast<double>(e.program) / (SettingCount() - 1) : 0.0;
  return index >= 0 ? e.controllerValue[index] : 0.0;
}

v3_result V3_API SetParameterNormalized(void* self, v3_param_id id, double normalized) {
  Effect& e = FromController(self);
  const int index = IndexOfId(id);
  if (index == -2) return V3_INVALID_ARG;
  if (index >= 0) {
    // Going through the raw value puts the controller on a step the machine can hold. In a range
    // of 0 to 4, 0.3 becomes raw 1 and is kept as 0.25, so the host reads back what will be
    // played.
    e.controllerValue[index] = edition::NormalizedFromRaw(edition::RawFromNormalized(normalized, index), index);
    return V3_OK;
  }
  // A program sets every parameter. The host learns the values from the block that applies it
  // (its output changes): some hosts hold a lock around this call that a restart would wait for.
  e.program = ProgramOfNormalized(normalized);
  const NamedSetting& setting = thisEdition.settings[e.program];
  // The controls follow the setting at once, while the machines wait for the program change in
  // Process.
  for (int i = 0; i < ParameterCount(); ++i) e.controllerValue[i] = edition::NormalizedFromRaw(setting.values[i], i);
  return V3_OK;
}

v3_result V3_API SetComponentHandler(void* self, v3_component_handler** handler) {
  SetHandler(FromController(self), handler);
  return V3_OK;
}

// No editor of its own: the host shows its generic controls, built from the parameter information
// and texts.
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
  // -1 marks the root, which has no parent.
  info->parent_unit_id = -1;
  CopyString(info->name, thisIdentity.pluginName, 128);
  // This joins the root unit to the list described by GetProgramListInfo, so both must use the
  // same id.
  info->program_list_id = HasPrograms() ? ProgramListId : -1;
  return V3_OK;
}

int32_t V3_API GetProgramListCount(void*) { return HasPrograms() ? 1 : 0; }

v3_result V3_API GetProgramListInfo(void*, int32_t index, v3_program_list_info* info) {
  if (index != 0 || !HasPrograms() || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->id = ProgramListId;
  CopyString(info->name, "Named settings", 128);
  // One more than the program parameter's step count, so that list indices and parameter steps
  // name the same settings.
  info->programCount = SettingCount();
  return V3_OK;
}

v3_result V3_API GetProgramName(void*, int32_t listId, int32_t index, v3_str_128 name) {
  // Without settings every index fails the range test, so the table is not read.
  if (listId != ProgramListId || index < 0 || index >= SettingCount() || name == nullptr) return V3_INVALID_ARG;
  CopyString(name, thisEdition.settings[index].name, 128);
  return V3_OK;
}

v3_result V3_API GetProgramInfo(void*, int32_t, int32_t, const char*, v3_str_128) { return V3_FALSE; }
v3_result V3_API HasProgramPitchNames(void*, int32_t, int32_t) { return V3_FALSE; }
v3_result V3_API GetProgramPitchName(void*, int32_t, int32_t, int16_t, v3_str_128) { return V3_FALSE; }
int32_t V3_API GetSelectedUnit(void*) { return 0; }
// Unit 0, the root, is the only one there is to select.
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

// Hosts that ask for this may supply only what is named here, so the tempo must be listed. Process
// still checks the context's valid flag before it reads the tempo.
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
  // The instance has no machines until CreateInstance calls Create, so the controller's defaults
  // come straight from the descriptor.
  for (int i = 0; i < ParameterCount(); ++i) {
    controllerValue[i] = edition::NormalizedFromRaw(static_cast<uint32_t>(Parameter(i).defaultValue), i);
  }
}

// Reached from the last Unref and from the failures in CreateInstance. The explicit destructor
// call ends what placement new began and destroys the instance's machines; only then can free take
// the storage back. Nothing may use e afterwards.
void DestroyEffect(Effect& e) {
  SetHandler(e, nullptr);
  e.~Effect();
  std::free(&e);
}

// --- The factory ------------------------------------------------------------------------------------

void ClassId(v3_tuid id) {
  // Worked out anew on each call from the edition's URI, so the id that the factory lists is the
  // one CreateInstance accepts. Another URI would give another id, and saved projects would no
  // longer find the plug-in.
  uint8_t uuid[16];
  edition::EditionUuid("", uuid);
  ClassIdBytes(uuid, id);
}

// Translates the LV2 class in the edition's record into VST3's categories. A class without a
// counterpart here is listed as a plain effect.
const char* SubCategories() {
  const char* lv2Class = thisEdition.pluginClass;
  if (std::strcmp(lv2Class, "FilterPlugin") == 0) return "Fx|Filter";
  if (std::strcmp(lv2Class, "DelayPlugin") == 0) return "Fx|Delay";
  return "Fx";
}

// The table pointer must stay the first member: the host takes the factory's address as a pointer
// to its table.
struct Factory {
  const v3_plugin_factory_cpp* table;
};

v3_result V3_API FactoryQueryInterface(void* self, const v3_tuid iid, void** object) {
  // One table holds the functions of all three factory versions one after another, so the same
  // address answers for each of them.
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
  CopyText(info->vendor, thisEdition.descriptor->author, sizeof info->vendor);
  info->flags = 0x10;  // texts in UTF-16 through IPluginFactory3
  return V3_OK;
}

int32_t V3_API CountClasses(void*) { return 1; }

// The three versions of this call describe the same single class, and a host may use any of them.
// Keep the id, category and name alike in all three.
v3_result V3_API GetClassInfo(void*, int32_t index, v3_class_info* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  ClassId(info->class_id);
  info->cardinality = 0x7fffffff;
  // The category by which hosts recognise an audio effect among a factory's classes; the text must
  // be exactly this.
  CopyText(info->category, "Audio Module Class", sizeof info->category);
  CopyText(info->name, thisIdentity.pluginName, sizeof info->name);
  return V3_OK;
}

v3_result V3_API GetClassInfo2(void*, int32_t index, v3_class_info_2* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  ClassId(info->class_id);
  info->cardinality = 0x7fffffff;
  CopyText(info->category, "Audio Module Class", sizeof info->category);
  CopyText(info->name, thisIdentity.pluginName, sizeof info->name);
  CopyText(info->sub_categories, SubCategories(), sizeof info->sub_categories);
  CopyText(info->vendor, thisEdition.descriptor->author, sizeof info->vendor);
  CopyText(info->version, thisIdentity.version, sizeof info->version);
  CopyText(info->sdk_version, "VST 3.7", sizeof info->sdk_version);
  return V3_OK;
}

v3_result V3_API GetClassInfoUtf16(void*, int32_t index, v3_class_info_3* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  ClassId(info->class_id);
  info->cardinality = 0x7fffffff;
  CopyText(info->category, "Audio Module Class", sizeof info->category);
  // 64 counts UTF-16 units. sizeof would give bytes, twice as many, and let a long text run past
  // the field.
  CopyString(info->name, thisIdentity.pluginName, 64);
  CopyText(info->sub_categories, SubCategories(), sizeof info->sub_categories);
  CopyString(info->vendor, thisEdition.descriptor->author, 64);
  CopyString(info->version, thisIdentity.version, 64);
  CopyString(info->sdk_version, "VST 3.7", 64);
  return V3_OK;
}

v3_result V3_API CreateInstance(void*, const v3_tuid classId, const v3_tuid iid, void** instance) {
  // The result is set to null before anything can fail, so a host that ignores the error code
  // finds no stale pointer.
  if (instance == nullptr) return V3_INVALID_ARG;
  *instance = nullptr;
  v3_tuid ours;
  ClassId(ours);
  if (!v3_tuid_match(classId, ours)) return V3_NO_INTERFACE;
  // malloc and placement new report a lack of memory as null instead of throwing across the ABI,
  // and they pair with the free in DestroyEffect.
  void* storage = std::malloc(sizeof(Effect));
  if (storage == nullptr) return V3_NOMEM;
  Effect* effect = new (storage) Effect;
  // The default arrangement has two speakers, so two machines are made. The instance cleans up
  // after itself when one cannot be had.
  if (!effect->instance.Create(ChannelsOfArrangement(effect->arrangement))) {
    DestroyEffect(*effect);
    return V3_NOMEM;
  }
  // This takes the first reference. When the interface is unknown the count is still zero and
  // there is nothing to release, so the object is destroyed directly.
  if (QueryInterface(*effect, iid, instance) != V3_OK) {
    DestroyEffect(*effect);
    return V3_NO_INTERFACE;
  }
  return V3_OK;
}

v3_result V3_API SetHostContext(void*, v3_funknown**) { return V3_OK; }

// The later factory versions extend the first, so their functions must follow in this order.
const v3_plugin_factory_cpp factoryTable = {
    {&FactoryQueryInterface, &FactoryRef, &FactoryUnref},
    {&GetFactoryInfo, &CountClasses, &GetClassInfo, &CreateInstance},
    {&GetClassInfo2},
    {&GetClassInfoUtf16, &SetHostContext},
};

// One factory serves the whole module. It is static, so nothing has to free it before the library
// is unloaded.
Factory factory = {&factoryTable};

}  // namespace
}  // namespace yorl::vst3

#if defined(_WIN32)
// C linkage keeps the names unmangled, since hosts look these functions up by name.
#define YORL_VST3_EXPORT extern "C" __declspec(dllexport)
#else
// Keeps the symbol visible even when the library is built with hidden visibility as the default.
#define YORL_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

YORL_VST3_EXPORT void* V3_API GetPluginFactory() {
  yorl::edition::AboutText();  // made once, on the main thread (a host may skip the module's entry)
  return &yorl::vst3::factory;
}

// What VST3 hosts call once after loading the module and once before unloading it.
#if defined(_WIN32)
YORL_VST3_EXPORT bool InitDll() {
  // Calling it here and in GetPluginFactory does no harm: only the first call runs the command,
  // and later ones just read its text.
  yorl::edition::AboutText();
  return true;
}
// There is nothing to undo: each effect is freed by its own last reference.
YORL_VST3_EXPORT bool ExitDll() { return true; }
#else
YORL_VST3_EXPORT bool ModuleEntry(void*) {
  yorl::edition::AboutText();
  return true;
}
YORL_VST3_EXPORT bool ModuleExit() { return true; }
#endif

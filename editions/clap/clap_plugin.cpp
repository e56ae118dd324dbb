// The CLAP edition of one machine, over the CLAP 1.1 headers (from Debian's dpf-source).
//
// The factory offers two plug-ins: the machine in stereo (its id is the edition's URI) and in mono
// (the URI and ":mono"), one machine per channel. CLAP 1.1 has no configurable audio ports, so
// the DAW picks the one that fits its track. Extensions: audio-ports, params (the machine's own
// texts both ways, flush without processing), state (the raw values by symbol) and latency (0);
// with the machine's editor (a machine with a skin): gui (embedded in the host's window, x11 on
// Linux, win32 on Windows, at a whole scale 1..3), timer-support and, on Linux, posix-fd-support.
//
//   init              the instance's machines created and initialised (editions/common)
//   activate          every machine started afresh, every value applied at once
//   process           the block cut at each parameter event's time; the events of one time in one
//                     ApplyParameters; the transport's tempo for the texts in ticks
//   params.flush      the events applied at once: on the audio thread when active, else stored
//   state.load        values by symbol, applied at the next block (or at activate)
//   an edit in the gui the value set at once (the plug-in's own change, at the next block or
//                     flush), and its gesture begin, value and end queued for the host: sent as
//                     output events by the next process or flush (request_flush while the host
//                     does not process)
//
// The only calls on the host: get_extension in init, request_callback after a tempo change (any
// thread, as CLAP allows), and params.rescan from the main thread (on_main_thread, state.load),
// never from another thread where the host's thread-check says which is its main thread; with a
// gui, from the main thread: params.request_flush after an edit, and the timer's and the file
// descriptor's registration.
// Nothing in process, flush or reset allocates, locks or makes a system call.
//
// Each call is tagged with the thread it is for, as CLAP's headers tag them: the entry and the
// factory are [thread-safe]; what the main and the audio thread share are atomics.
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/plugin-factory.h>

#if YORL_CLAP_EDITOR
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include "editions/clap/posix_fd_support.h"
#include "editions/editor/instance_editor.h"
#endif

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "editions/common/categories.h"
#include "editions/common/edition_core.h"

namespace yorl::clap_edition {
namespace {

using edition::Instance;
using edition::thisEdition;
using edition::thisIdentity;

constexpr int PluginCount = 2;  // stereo, then mono

// ---- Descriptors, made when the library is initialised.

char ids[PluginCount][128];
char names[PluginCount][128];
const char* features[PluginCount][5];
clap_plugin_descriptor_t descriptors[PluginCount];

// `first` then `second` into a field of `size` bytes, cut to fit.
void Join(char* out, size_t size, const char* first, const char* second) {
  edition::CopyBounded(out, size, first);
  const size_t length = std::strlen(out);
  edition::CopyBounded(out + length, size - length, second);
}

void MakeDescriptors() {
  const edition::Category* category = edition::CategoryOf(thisEdition.pluginClass);
  const char* kind = category != nullptr ? category->clapFeature : nullptr;
  for (int i = 0; i < PluginCount; ++i) {
    const bool mono = i == 1;
    Join(ids[i], sizeof(ids[i]), thisEdition.uri, mono ? ":mono" : "");
    Join(names[i], sizeof(names[i]), thisIdentity.pluginName, mono ? " (mono)" : "");
    int count = 0;
    // An instrument's feature stands in place of audio-effect; any other beside it.
    if (kind == nullptr || std::strcmp(kind, CLAP_PLUGIN_FEATURE_INSTRUMENT) != 0) {
      features[i][count++] = CLAP_PLUGIN_FEATURE_AUDIO_EFFECT;
    }
    if (kind != nullptr) features[i][count++] = kind;
    features[i][count++] = mono ? CLAP_PLUGIN_FEATURE_MONO : CLAP_PLUGIN_FEATURE_STEREO;
    features[i][count] = nullptr;
    descriptors[i] = {CLAP_VERSION_INIT, ids[i], names[i], thisEdition.descriptor->author, thisIdentity.vendorUrl,
                      "", "", thisIdentity.version, thisIdentity.summary, features[i]};
  }
}

// ---- The editor's edits on their way to the host.

// A gesture's begin or end, or a value, of one parameter.
struct Edit {
  uint16_t type;  // CLAP_EVENT_PARAM_GESTURE_BEGIN, _END or CLAP_EVENT_PARAM_VALUE
  int index;
  uint32_t raw;
};

// Pushed by the main thread, taken in order by process or flush (the audio thread, or the main
// thread while the plug-in is inactive: never both at once). One producer, one consumer, a fixed
// capacity; nothing allocates or waits.
class EditQueue {
 public:
  static constexpr uint32_t Capacity = 256;

  // [main-thread] False, and nothing pushed, when fewer than `room` places are free.
  bool Push(const Edit& edit, uint32_t room) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (Capacity - (tail - head_.load(std::memory_order_acquire)) < room) return false;
    edits_[tail % Capacity] = edit;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // [thread-safe] Whether every edit pushed has been taken.
  bool Empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

  // [audio-thread] Each edit to `send` in order, until one is refused (kept for the next time).
  template <class Send>
  void Take(Send&& send) {
    uint32_t head = head_.load(std::memory_order_relaxed);
    const uint32_t tail = tail_.load(std::memory_order_acquire);
    while (head != tail && send(edits_[head % Capacity])) head_.store(++head, std::memory_order_release);
  }

 private:
  Edit edits_[Capacity] = {};
  std::atomic<uint32_t> head_{0}, tail_{0};
};

// ---- One plug-in instance.

struct Plugin;

#if YORL_CLAP_EDITOR
void BeginEdit(void* context, int index);
void PerformEdit(void* context, int index, uint32_t raw);
void EndEdit(void* context, int index);
#endif

struct Plugin {
  clap_plugin_t clap;  // first: a clap_plugin_t* is a Plugin*
  const clap_host_t* host = nullptr;
  const clap_host_params_t* hostParams = nullptr;
  const clap_host_thread_check_t* threadCheck = nullptr;
  int channels = 0;
  Instance instance;
  std::atomic<bool> textsStale{false};  // the tempo moved: the host is to redraw the texts
  std::atomic<bool> processing{false};  // between start_processing and stop_processing
  EditQueue edits;
#if YORL_CLAP_EDITOR
  Plugin() : gui(instance, {this, &BeginEdit, &PerformEdit, &EndEdit}, &instance.Level()) {}
  // The gui: [main-thread] all of it.
  editor::InstanceEditor gui;
  const clap_host_timer_support_t* hostTimer = nullptr;
  const clap_host_posix_fd_support_t* hostFd = nullptr;
  bool attached = false;
  bool timerRegistered = false;
  clap_id timer = CLAP_INVALID_ID;
  int fd = -1;                           // registered with the host, else -1
  bool sending[edition::MaxParameters] = {};      // a gesture whose begin was queued, not yet its end
#endif
};

Plugin& Of(const clap_plugin_t* plugin) { return *static_cast<Plugin*>(plugin->plugin_data); }

// Whether this is the host's main thread, where the host says which it is; a host without
// thread-check is taken at its word.
bool OnMainThread(const Plugin& plugin) {
  return plugin.threadCheck == nullptr || plugin.threadCheck->is_main_thread(plugin.host);
}

// Has the host redraw or reread the parameters: from its main thread only, as CLAP requires.
void Rescan(const Plugin& plugin, clap_param_rescan_flags flags) {
  if (plugin.hostParams != nullptr && OnMainThread(plugin)) plugin.hostParams->rescan(plugin.host, flags);
}

// The parameter events of a CLAP event list, as the core's changes in the list's order.
class ParameterEvents {
 public:
  ParameterEvents(const clap_input_events_t* events, Plugin& plugin)
      : events_(events), plugin_(plugin), count_(events != nullptr ? events->size(events) : 0) {}

  bool operator()(edition::Change& change) {
    while (next_ < count_) {
      const clap_event_header_t* header = events_->get(events_, next_++);
      if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
      if (header->type == CLAP_EVENT_TRANSPORT) {
        const auto* transport = reinterpret_cast<const clap_event_transport_t*>(header);
        if (transport->flags & CLAP_TRANSPORT_HAS_TEMPO) plugin_.instance.SetTempo(transport->tempo);
        continue;
      }
      if (header->type != CLAP_EVENT_PARAM_VALUE) continue;
      const auto* event = reinterpret_cast<const clap_event_param_value_t*>(header);
      const int index = edition::ParameterIndexOfId(event->param_id);
      if (index < 0) continue;
      change = {header->time, index, edition::RawFromPlain(event->value, index)};
      return true;
    }
    return false;
  }

 private:
  const clap_input_events_t* events_;
  Plugin& plugin_;
  uint32_t count_;
  uint32_t next_ = 0;
};

// After a tempo change, on the audio thread: the main thread is to have the host redraw the texts.
void NoteTempo(Plugin& plugin, int32_t samplesPerTickBefore) {
  if (plugin.instance.PlayingSamplesPerTick() != samplesPerTickBefore && !plugin.textsStale.exchange(true)) {
    plugin.host->request_callback(plugin.host);
  }
}

// [main-thread]
bool Init(const clap_plugin_t* clap) {
  Plugin& plugin = Of(clap);
  plugin.hostParams = static_cast<const clap_host_params_t*>(plugin.host->get_extension(plugin.host, CLAP_EXT_PARAMS));
  plugin.threadCheck =
      static_cast<const clap_host_thread_check_t*>(plugin.host->get_extension(plugin.host, CLAP_EXT_THREAD_CHECK));
#if YORL_CLAP_EDITOR
  plugin.hostTimer =
      static_cast<const clap_host_timer_support_t*>(plugin.host->get_extension(plugin.host, CLAP_EXT_TIMER_SUPPORT));
#if !defined(_WIN32)
  plugin.hostFd =
      static_cast<const clap_host_posix_fd_support_t*>(plugin.host->get_extension(plugin.host, CLAP_EXT_POSIX_FD_SUPPORT));
#endif
#endif
  return plugin.instance.Create(plugin.channels);
}

void GuiDestroy(const clap_plugin_t* clap);

// [main-thread] A gui still open is destroyed first, its timer and descriptor given back.
void Destroy(const clap_plugin_t* clap) {
  Plugin* plugin = &Of(clap);
  GuiDestroy(clap);
  plugin->~Plugin();
  std::free(plugin);
}

// [main-thread & !active]
bool Activate(const clap_plugin_t* clap, double sampleRate, uint32_t, uint32_t) {
  Plugin& plugin = Of(clap);
  plugin.instance.Activate(sampleRate);
  return true;
}

// [main-thread & active]
void Deactivate(const clap_plugin_t* clap) {
  Of(clap).processing.store(false, std::memory_order_relaxed);
  Of(clap).instance.Deactivate();
}

// [audio-thread & active]
bool StartProcessing(const clap_plugin_t* clap) {
  Of(clap).processing.store(true, std::memory_order_relaxed);
  return true;
}

// [audio-thread & active]
void StopProcessing(const clap_plugin_t* clap) { Of(clap).processing.store(false, std::memory_order_relaxed); }

// [audio-thread] (or the main thread while inactive) The editor's queued edits as output events,
// each at the block's start; what the host's list refuses waits for the next block or flush.
void SendEdits(Plugin& plugin, const clap_output_events_t* out) {
  if (out == nullptr) return;
  plugin.edits.Take([out](const Edit& edit) {
    const clap_id id = edition::ParameterId(edit.index);
    if (edit.type == CLAP_EVENT_PARAM_VALUE) {
      clap_event_param_value_t event{};
      event.header = {sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      event.param_id = id;
      event.cookie = nullptr;
      event.note_id = -1, event.port_index = -1, event.channel = -1, event.key = -1;
      event.value = edit.raw;
      return out->try_push(out, &event.header);
    }
    clap_event_param_gesture_t event{};
    event.header = {sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, edit.type, 0};
    event.param_id = id;
    return out->try_push(out, &event.header);
  });
}

// [audio-thread & active]
void Reset(const clap_plugin_t* clap) { Of(clap).instance.Reset(); }

// The port's channels when it has this plug-in's, else null.
float* const* ChannelsOf(const clap_audio_buffer_t* ports, uint32_t count, int channels) {
  if (count < 1 || ports[0].data32 == nullptr || ports[0].channel_count != static_cast<uint32_t>(channels)) return nullptr;
  return ports[0].data32;
}

bool EveryChannel(float* const* buffers, int channels) {
  for (int c = 0; c < channels; ++c) {
    if (buffers[c] == nullptr) return false;
  }
  return true;
}

// [audio-thread & active]
clap_process_status Process(const clap_plugin_t* clap, const clap_process_t* process) {
  Plugin& plugin = Of(clap);
  Instance& instance = plugin.instance;
  float* const* outputs = ChannelsOf(process->audio_outputs, process->audio_outputs_count, plugin.channels);
  float* const* inputs = ChannelsOf(process->audio_inputs, process->audio_inputs_count, plugin.channels);
  // A block of samples with a channel missing is refused whole, as VST3 refuses it: nothing applied.
  if (process->frames_count > 0 && ((outputs != nullptr && !EveryChannel(outputs, plugin.channels)) ||
                                    (inputs != nullptr && !EveryChannel(inputs, plugin.channels)))) {
    return CLAP_PROCESS_ERROR;
  }
  const int32_t samplesPerTick = instance.PlayingSamplesPerTick();
  if (process->transport != nullptr && (process->transport->flags & CLAP_TRANSPORT_HAS_TEMPO)) {
    instance.SetTempo(process->transport->tempo);
  }
  SendEdits(plugin, process->out_events);
  ParameterEvents events(process->in_events, plugin);
  if (outputs == nullptr) {
    // No buffers to play into: the events still take effect, as a flush would apply them.
    instance.Play(nullptr, nullptr, 0, events);
  } else {
    instance.Play(inputs, outputs, process->frames_count, events);
  }
  NoteTempo(plugin, samplesPerTick);
  return CLAP_PROCESS_CONTINUE;
}

bool GuiIdle(Plugin& plugin);

// [main-thread]
void MainThreadCallback(const clap_plugin_t* clap) {
  Plugin& plugin = Of(clap);
  if (!OnMainThread(plugin)) return;
  if (plugin.textsStale.exchange(false)) Rescan(plugin, CLAP_PARAM_RESCAN_TEXT);
  GuiIdle(plugin);
}

// ---- audio-ports: one port each way, of the plug-in's channels.

// [main-thread]
uint32_t AudioPortCount(const clap_plugin_t*, bool) { return 1; }

// [main-thread]
bool AudioPortInfo(const clap_plugin_t* clap, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
  if (index != 0) return false;
  const bool mono = Of(clap).channels == 1;
  info->id = 0;
  edition::CopyBounded(info->name, isInput ? "In" : "Out");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = static_cast<uint32_t>(Of(clap).channels);
  info->port_type = mono ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
  info->in_place_pair = 0;
  return true;
}

const clap_plugin_audio_ports_t audioPorts = {&AudioPortCount, &AudioPortInfo};

// ---- params: raw values, stepped, with the machine's texts.

// [main-thread]
uint32_t ParamCount(const clap_plugin_t*) { return static_cast<uint32_t>(edition::ParameterCount()); }

// [main-thread]
bool ParamInfo(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
  if (index >= static_cast<uint32_t>(edition::ParameterCount())) return false;
  const int i = static_cast<int>(index);
  const ParameterDescriptor& p = edition::Parameter(i);
  std::memset(info, 0, sizeof(*info));
  info->id = edition::ParameterId(i);
  info->flags = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE;
  info->cookie = nullptr;
  edition::CopyBounded(info->name, p.name);
  info->min_value = p.minValue;
  info->max_value = p.maxValue;
  info->default_value = p.defaultValue;
  return true;
}

// [main-thread]
bool ParamValue(const clap_plugin_t* clap, clap_id id, double* value) {
  const int index = edition::ParameterIndexOfId(id);
  if (index < 0) return false;
  *value = Of(clap).instance.Value(index);
  return true;
}

// [main-thread]
bool ValueToText(const clap_plugin_t* clap, clap_id id, double value, char* display, uint32_t size) {
  const int index = edition::ParameterIndexOfId(id);
  if (index < 0 || display == nullptr || size == 0) return false;
  Of(clap).instance.Text(index, edition::RawFromPlain(value, index), display, size);
  return true;
}

// [main-thread]
bool TextToValue(const clap_plugin_t* clap, clap_id id, const char* display, double* value) {
  const int index = edition::ParameterIndexOfId(id);
  uint32_t raw = 0;
  if (index < 0 || !Of(clap).instance.Parse(index, display, &raw)) return false;
  *value = raw;
  return true;
}

// [active ? audio-thread : main-thread]
void Flush(const clap_plugin_t* clap, const clap_input_events_t* in, const clap_output_events_t* out) {
  Plugin& plugin = Of(clap);
  SendEdits(plugin, out);
  ParameterEvents events(in, plugin);
  if (plugin.instance.Active()) {
    const int32_t samplesPerTick = plugin.instance.PlayingSamplesPerTick();
    plugin.instance.Play(nullptr, nullptr, 0, events);
    NoteTempo(plugin, samplesPerTick);
    return;
  }
  edition::Change change{};
  while (events(change)) plugin.instance.SetValue(change.index, change.raw);
}

const clap_plugin_params_t params = {&ParamCount, &ParamInfo, &ParamValue, &ValueToText, &TextToValue, &Flush};

// ---- state: the core's text of raw values by symbol.

// [main-thread]
bool SaveState(const clap_plugin_t* clap, const clap_ostream_t* stream) {
  char state[Instance::MaxStateSize];
  const size_t length = Of(clap).instance.SaveState(state, sizeof(state));
  if (length > sizeof(state)) return false;
  return edition::WriteWholeStream(state, length, [stream](const char* bytes, size_t count) -> int64_t {
    return stream->write(stream, bytes, count);
  });
}

// [main-thread]
bool LoadState(const clap_plugin_t* clap, const clap_istream_t* stream) {
  Plugin& plugin = Of(clap);
  char state[Instance::MaxStateSize];
  size_t length = 0;
  const bool whole = edition::ReadWholeStream(state, sizeof(state), &length, [stream](char* into, size_t asked) -> int64_t {
    return stream->read(stream, into, asked);
  });
  if (!whole || !plugin.instance.LoadState(state, length)) return false;
  Rescan(plugin, CLAP_PARAM_RESCAN_VALUES);
  return true;
}

const clap_plugin_state_t stateExtension = {&SaveState, &LoadState};

// ---- latency: none.

// [main-thread]
uint32_t Latency(const clap_plugin_t*) { return 0; }

const clap_plugin_latency_t latency = {&Latency};

// ---- gui: the machine's editor, embedded in the host's window.

#if YORL_CLAP_EDITOR

#if defined(_WIN32)
constexpr const char* GuiApi = CLAP_WINDOW_API_WIN32;
#else
constexpr const char* GuiApi = CLAP_WINDOW_API_X11;
#endif

constexpr uint32_t FramePeriodMs = 16;  // the editor's Idle about 60 times a second

// Tells the host that edits wait: while it processes, the next block takes them anyway.
void RequestFlush(const Plugin& plugin) {
  if (plugin.hostParams != nullptr && !plugin.processing.load(std::memory_order_relaxed)) {
    plugin.hostParams->request_flush(plugin.host);
  }
}

// [main-thread] The editor's edits. The value is set at once, as the plug-in's own change (it
// reaches the machines at the next block or flush), and the host is told. A gesture is queued
// whole or not at all: its begin only with room for a value and its end, a value only with room
// for the end left; with the queue full (a host that neither processes nor flushes) the values
// still reach the machines, unrecorded.
void BeginEdit(void* context, int index) {
  Plugin& plugin = *static_cast<Plugin*>(context);
  plugin.sending[index] = plugin.edits.Push({CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0}, 3);
  RequestFlush(plugin);
}

void PerformEdit(void* context, int index, uint32_t raw) {
  Plugin& plugin = *static_cast<Plugin*>(context);
  raw = edition::RawInRange(raw, edition::Parameter(index));
  plugin.instance.SetValue(index, raw);
  if (plugin.sending[index]) plugin.edits.Push({CLAP_EVENT_PARAM_VALUE, index, raw}, 2);
  RequestFlush(plugin);
}

void EndEdit(void* context, int index) {
  Plugin& plugin = *static_cast<Plugin*>(context);
  if (plugin.sending[index]) plugin.edits.Push({CLAP_EVENT_PARAM_GESTURE_END, index, 0}, 1);
  plugin.sending[index] = false;
  RequestFlush(plugin);
}

editor::Editor* GuiOf(const clap_plugin_t* clap) { return Of(clap).gui.Get(); }

bool GuiIdle(Plugin& plugin) { return plugin.gui.Get() != nullptr && plugin.gui.Get()->Idle(); }

// [main-thread]
bool GuiApiSupported(const clap_plugin_t*, const char* api, bool floating) {
  return api != nullptr && !floating && std::strcmp(api, GuiApi) == 0;
}

// [main-thread]
bool GuiPreferredApi(const clap_plugin_t*, const char** api, bool* floating) {
  if (api != nullptr) *api = GuiApi;
  if (floating != nullptr) *floating = false;
  return true;
}

// [main-thread] The editor, its window made at set_parent. Its Idle runs on the host's timer and,
// on Linux, when its X connection is readable; with no timer from the host, the window's own on
// Windows, and on Linux only when its connection is readable (the input) and on the host's
// main-thread calls (show, set_scale, on_main_thread): host changes and the LED then wait for those.
bool GuiCreate(const clap_plugin_t* clap, const char* api, bool floating) {
  Plugin& plugin = Of(clap);
  if (!GuiApiSupported(clap, api, floating) || plugin.gui.Get() != nullptr || !plugin.gui.Open()) return false;
  editor::Editor& editor = *plugin.gui.Get();
  plugin.instance.WatchLevel(true);
  if (plugin.hostTimer != nullptr) {
    plugin.timerRegistered = plugin.hostTimer->register_timer(plugin.host, FramePeriodMs, &plugin.timer);
  }
  if (!plugin.timerRegistered) editor.RunOwnTimer();
  const int fd = editor.EventFd();
  if (plugin.hostFd != nullptr && fd >= 0 && plugin.hostFd->register_fd(plugin.host, fd, CLAP_POSIX_FD_READ)) {
    plugin.fd = fd;
  }
  return true;
}

// [main-thread]
void GuiDestroy(const clap_plugin_t* clap) {
  Plugin& plugin = Of(clap);
  if (plugin.gui.Get() == nullptr) return;
  if (plugin.timerRegistered) plugin.hostTimer->unregister_timer(plugin.host, plugin.timer);
  if (plugin.fd >= 0) plugin.hostFd->unregister_fd(plugin.host, plugin.fd);
  plugin.timerRegistered = false;
  plugin.timer = CLAP_INVALID_ID;
  plugin.fd = -1;
  plugin.gui.Close();
  plugin.attached = false;
  plugin.instance.WatchLevel(false);
  // A gesture left open by the window's end is ended for the host.
  for (int i = 0; i < edition::ParameterCount(); ++i) {
    if (plugin.sending[i]) EndEdit(&plugin, i);
  }
}

// [main-thread] A whole scale: the host's factor rounded to the nearest whole one, 1..3; refused
// outside that (the editor draws each skin pixel as a k x k block, no smoothing).
bool GuiSetScale(const clap_plugin_t* clap, double scale) {
  editor::Editor* editor = GuiOf(clap);
  if (editor == nullptr || !(scale >= 0.5 && scale < editor::MaxScale + 0.5)) return false;
  const bool set = editor->SetScale(static_cast<int>(std::floor(scale + 0.5)));
  GuiIdle(Of(clap));
  return set;
}

// [main-thread]
bool GuiSize(const clap_plugin_t* clap, uint32_t* width, uint32_t* height) {
  editor::Editor* editor = GuiOf(clap);
  if (editor == nullptr || width == nullptr || height == nullptr) return false;
  int w = 0, h = 0;
  editor->Size(&w, &h);
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

// [main-thread] A fixed size at each scale.
bool GuiCanResize(const clap_plugin_t*) { return false; }
bool GuiResizeHints(const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; }
bool GuiAdjustSize(const clap_plugin_t*, uint32_t*, uint32_t*) { return false; }

// [main-thread] Only the size it has.
bool GuiSetSize(const clap_plugin_t* clap, uint32_t width, uint32_t height) {
  uint32_t w = 0, h = 0;
  return GuiSize(clap, &w, &h) && w == width && h == height;
}

// [main-thread] Once per gui; the window is shown from here on.
bool GuiSetParent(const clap_plugin_t* clap, const clap_window_t* window) {
  Plugin& plugin = Of(clap);
  editor::Editor* editor = plugin.gui.Get();
  if (editor == nullptr || window == nullptr || window->api == nullptr || std::strcmp(window->api, GuiApi) != 0 ||
      window->uptr == 0 || plugin.attached) {
    return false;
  }
  plugin.attached = editor->Attach(window->uptr);
  return plugin.attached;
}

// [main-thread] Floating windows only: none here.
bool GuiSetTransient(const clap_plugin_t*, const clap_window_t*) { return false; }
void GuiSuggestTitle(const clap_plugin_t*, const char*) {}

// [main-thread]
bool GuiShow(const clap_plugin_t* clap) {
  editor::Editor* editor = GuiOf(clap);
  if (editor == nullptr || !editor->Show(true)) return false;
  editor->Idle();
  return true;
}

// [main-thread]
bool GuiHide(const clap_plugin_t* clap) {
  editor::Editor* editor = GuiOf(clap);
  return editor != nullptr && editor->Show(false);
}

const clap_plugin_gui_t gui = {&GuiApiSupported, &GuiPreferredApi, &GuiCreate,     &GuiDestroy,       &GuiSetScale,
                               &GuiSize,         &GuiCanResize,    &GuiResizeHints, &GuiAdjustSize,    &GuiSetSize,
                               &GuiSetParent,    &GuiSetTransient, &GuiSuggestTitle, &GuiShow,         &GuiHide};

// [main-thread] The host's timer and the X connection's descriptor: the editor's Idle. Edits that
// a host's full event list refused are asked for again.
void OnTimer(const clap_plugin_t* clap, clap_id timer) {
  Plugin& plugin = Of(clap);
  if (!plugin.timerRegistered || timer != plugin.timer) return;
  GuiIdle(plugin);
  if (!plugin.edits.Empty()) RequestFlush(plugin);
}

void OnFd(const clap_plugin_t* clap, int fd, clap_posix_fd_flags_t) {
  Plugin& plugin = Of(clap);
  if (fd >= 0 && fd == plugin.fd) GuiIdle(plugin);
}

const clap_plugin_timer_support_t timerSupport = {&OnTimer};
const clap_plugin_posix_fd_support_t fdSupport = {&OnFd};

#else

bool GuiIdle(Plugin&) { return false; }
void GuiDestroy(const clap_plugin_t*) {}

#endif

// [thread-safe]
const void* Extension(const clap_plugin_t*, const char* id) {
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &audioPorts;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &stateExtension;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
#if YORL_CLAP_EDITOR
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timerSupport;
#if !defined(_WIN32)
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fdSupport;
#endif
#endif
  return nullptr;
}

// ---- The factory and the entry.

// init and deinit may come from any thread, and more than once: counted. The factory offers
// nothing before the first init or after the last deinit.
std::atomic<int> initialised{0};

bool Initialised() { return initialised.load(std::memory_order_acquire) > 0; }

// [thread-safe]
uint32_t PluginCountOf(const clap_plugin_factory_t*) { return Initialised() ? PluginCount : 0; }

// [thread-safe]
const clap_plugin_descriptor_t* DescriptorOf(const clap_plugin_factory_t*, uint32_t index) {
  return Initialised() && index < PluginCount ? &descriptors[index] : nullptr;
}

// [thread-safe]
const clap_plugin_t* CreatePlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
  if (!Initialised() || host == nullptr || id == nullptr || !clap_version_is_compatible(host->clap_version)) {
    return nullptr;
  }
  int which = -1;
  for (int i = 0; i < PluginCount; ++i) {
    if (std::strcmp(id, descriptors[i].id) == 0) which = i;
  }
  if (which < 0) return nullptr;
  // malloc and placement new, as for a machine (CreateMachineOf): malloc gives a failed allocation
  // back as null, which create_plugin hands on to the host, whereas operator new would throw
  // std::bad_alloc through code built without exceptions.
  void* storage = std::malloc(sizeof(Plugin));
  if (storage == nullptr) return nullptr;
  auto* plugin = new (storage) Plugin;
  plugin->clap = {&descriptors[which], plugin, &Init,    &Destroy, &Activate,  &Deactivate, &StartProcessing,
                  &StopProcessing,     &Reset,  &Process, &Extension, &MainThreadCallback};
  plugin->host = host;
  plugin->channels = which == 0 ? 2 : 1;
  return &plugin->clap;
}

const clap_plugin_factory_t factory = {&PluginCountOf, &DescriptorOf, &CreatePlugin};

// [thread-safe] The descriptors are made once, by the first init, before any init returns.
bool EntryInit(const char*) {
  static const bool made = (MakeDescriptors(), true);
  initialised.fetch_add(1, std::memory_order_release);
  return made;
}

// [thread-safe] One deinit for each init; more are passed over.
void EntryDeinit() {
  int count = initialised.load(std::memory_order_relaxed);
  while (count > 0 && !initialised.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
}

// [thread-safe]
const void* Factory(const char* id) {
  return id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
}

}  // namespace
}  // namespace yorl::clap_edition

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, &yorl::clap_edition::EntryInit,
                                                               &yorl::clap_edition::EntryDeinit,
                                                               &yorl::clap_edition::Factory};

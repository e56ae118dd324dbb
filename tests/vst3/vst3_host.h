// The host's side of VST3 for our test hosts, over the same C declarations of the ABI as the
// editions: texts, parameter changes, streams, a component handler that can note the edits it is
// given, the module's loading and one effect driven as a DAW drives it. One copy in each program
// that includes it.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/unit.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// --- Texts ------------------------------------------------------------------------------------------

inline std::string Utf8(const int16_t* text) {
  std::string out;
  // The text must end in a zero unit. Units outside 1 to 127 become '?', including those that are
  // negative as int16_t, so a surrogate pair gives two of them.
  for (size_t i = 0; text[i] != 0; ++i) out += text[i] > 0 && text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

// Each byte is widened to one unit with no UTF-8 decoding, so only ASCII arrives as the same text.
// `out` must hold 128 units: longer text is cut at 127 to leave room for the zero.
inline void Utf16(const std::string& text, int16_t* out) {
  size_t i = 0;
  // The cast through uint8_t stops sign extension where char is signed: byte 0xE9 becomes 233, not
  // -23.
  for (; i < text.size() && i < 127; ++i) out[i] = static_cast<uint8_t>(text[i]);
  out[i] = 0;
}

// Ends the program with status 2, so callers need no path for a failed step. std::exit does not
// unwind the stack, so a live local Effect is not torn down.
[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr, "vst3_host: %s\n", why.c_str());
  std::exit(2);
}

// --- The host's objects -----------------------------------------------------------------------------

inline v3_result V3_API NoInterface(void*, const v3_tuid, void** object) {
  // Cleared so that a caller that looks only at the pointer, not at the result, sees null.
  if (object != nullptr) *object = nullptr;
  return V3_NO_INTERFACE;
}
// Stands in for both ref and unref in the tables below. The objects are not counted: their
// lifetime is that of the host's own variables, whatever the effect releases.
inline uint32_t V3_API One(void*) { return 1; }

constexpr int MaxPoints = 64;
constexpr int MaxQueues = 16;

// One parameter's points of a block; the host owns it for the block.
struct Queue {
  // Must stay the first member. The effect is handed the Queue's address as a pointer to a table
  // pointer, and the Queue functions cast that same address back.
  const v3_param_value_queue_cpp* table;
  v3_param_id id;
  int32_t count;
  int32_t offsets[MaxPoints];
  double values[MaxPoints];
};

inline v3_param_id V3_API QueueId(void* self) { return static_cast<Queue*>(self)->id; }
inline int32_t V3_API QueueCount(void* self) { return static_cast<Queue*>(self)->count; }
inline v3_result V3_API QueuePoint(void* self, int32_t index, int32_t* offset, double* value) {
  auto* q = static_cast<Queue*>(self);
  if (index < 0 || index >= q->count) return V3_INVALID_ARG;
  *offset = q->offsets[index];
  *value = q->values[index];
  return V3_OK;
}
// Points stay in the order they are added and are not sorted by offset, so whoever adds them
// decides the order. A queue that holds 64 refuses the next one and is left unchanged.
inline v3_result V3_API QueueAdd(void* self, int32_t offset, double value, int32_t* index) {
  auto* q = static_cast<Queue*>(self);
  if (q->count == MaxPoints) return V3_FALSE;
  q->offsets[q->count] = offset;
  q->values[q->count] = value;
  if (index != nullptr) *index = q->count;
  ++q->count;
  return V3_OK;
}
const v3_param_value_queue_cpp queueTable = {{&NoInterface, &One, &One}, {&QueueId, &QueueCount, &QueuePoint, &QueueAdd}};

// The parameter changes of one block, one queue for each id. Nothing in the struct sets `table`:
// before first use the owner points it at changesTable and calls Clear. `table` comes first for
// the same reason as in Queue.
struct Changes {
  const v3_param_changes_cpp* table;
  int32_t count;
  Queue queues[MaxQueues];

  // Old queues keep their contents, but Add and ChangesAdd reset a slot when they take it again.
  void Clear() { count = 0; }
  // The host's way in: a known id gets another point in its queue, a new id opens the next slot.
  // Adding ids 5, 7, 5 gives two queues, the first with two points.
  void Add(v3_param_id id, int32_t offset, double value) {
    for (int32_t i = 0; i < count; ++i) {
      if (queues[i].id == id) {
        QueueAdd(&queues[i], offset, value, nullptr);
        return;
      }
    }
    if (count == MaxQueues) Fail("too many queues");
    Queue& q = queues[count++];
    q.table = &queueTable;
    q.id = id;
    q.count = 0;
    QueueAdd(&q, offset, value, nullptr);
  }
};

inline int32_t V3_API ChangesCount(void* self) { return static_cast<Changes*>(self)->count; }
inline v3_param_value_queue** V3_API ChangesData(void* self, int32_t index) {
  auto* c = static_cast<Changes*>(self);
  if (index < 0 || index >= c->count) return nullptr;
  return reinterpret_cast<v3_param_value_queue**>(&c->queues[index]);
}
// The effect's way in, used when the object is passed as output changes. It finds or opens the
// queue for an id but adds no point; the effect does that through the returned queue's own table.
// With 16 queues taken, a new id gets null rather than ending the program as Add does.
inline v3_param_value_queue** V3_API ChangesAdd(void* self, v3_param_id* id, int32_t* index) {
  auto* c = static_cast<Changes*>(self);
  for (int32_t i = 0; i < c->count; ++i) {
    if (c->queues[i].id == *id) {
      if (index != nullptr) *index = i;
      return reinterpret_cast<v3_param_value_queue**>(&c->queues[i]);
    }
  }
  if (c->count == MaxQueues) return nullptr;
  Queue& q = c->queues[c->count];
  q.table = &queueTable;
  q.id = *id;
  q.count = 0;
  if (index != nullptr) *index = c->count;
  // The increment comes last, so the index reported above and the returned queue are the same
  // slot.
  return reinterpret_cast<v3_param_value_queue**>(&c->queues[c->count++]);
}
const v3_param_changes_cpp changesTable = {{&NoInterface, &One, &One}, {&ChangesCount, &ChangesData, &ChangesAdd}};

// A stream over memory, as hosts hand to getState and setState. A hostile one fails its reads
// from byte `failAt` on, says it read `overReport` bytes more than it was asked for, or says
// `atEnd` at its end.
struct Stream {
  const void* table[1] = {};  // where the host's pointer points: the table below
  std::vector<uint8_t> bytes;
  size_t position = 0;
  size_t failAt = SIZE_MAX;
  int32_t overReport = 0;
  v3_result atEnd = V3_OK;
};

struct StreamTable {
  v3_funknown unknown;
  v3_bstream stream;
};

inline v3_result V3_API StreamRead(void* self, void* buffer, int32_t count, int32_t* read) {
  auto* s = static_cast<Stream*>(self);
  if (read != nullptr) *read = 0;
  // Checked before the end of the data, so a stream with both limits at the same byte reports the
  // error and not `atEnd`.
  if (s->position >= s->failAt) return V3_INTERNAL_ERR;
  // The smallest of three limits: what was asked (negative counts as 0), what is left, and what
  // lies before `failAt`. Asked for 16 at position 0 with 10 bytes and failAt 6, it gives 6, and
  // the next read fails. Write and seek keep the position within the bytes, so the subtraction
  // does not wrap.
  const size_t n = std::min<size_t>({count < 0 ? 0 : static_cast<size_t>(count), s->bytes.size() - s->position,
                                     s->failAt - s->position});
  if (n == 0) return s->atEnd;
  std::memcpy(buffer, s->bytes.data() + s->position, n);
  s->position += n;
  // The false count is built on what was asked, not on what was copied: asked for 4 with
  // overReport 3, it says 7. The buffer itself never gets more than `count` bytes.
  if (read != nullptr) *read = s->overReport > 0 ? count + s->overReport : static_cast<int32_t>(n);
  return V3_OK;
}
inline v3_result V3_API StreamWrite(void* self, void* buffer, int32_t count, int32_t* written) {
  auto* s = static_cast<Stream*>(self);
  const auto* b = static_cast<const uint8_t*>(buffer);
  // Grows only by what runs past the end, so a write after seeking back overwrites in place: 8
  // bytes, position 6 and a write of 4 give 10 bytes.
  if (s->position + count > s->bytes.size()) s->bytes.resize(s->position + count);
  std::memcpy(s->bytes.data() + s->position, b, count);
  s->position += count;
  if (written != nullptr) *written = count;
  return V3_OK;
}
inline v3_result V3_API StreamSeek(void* self, int64_t position, int32_t mode, int64_t* result) {
  auto* s = static_cast<Stream*>(self);
  // Any mode other than set and current counts from the end: -4 on 10 bytes lands on 6.
  int64_t to = mode == V3_SEEK_SET ? position : mode == V3_SEEK_CUR ? s->position + position : s->bytes.size() + position;
  // The end itself is a legal position, but nothing past it is; a refused seek leaves the position
  // as it was.
  if (to < 0 || to > static_cast<int64_t>(s->bytes.size())) return V3_INVALID_ARG;
  s->position = static_cast<size_t>(to);
  if (result != nullptr) *result = to;
  return V3_OK;
}
inline v3_result V3_API StreamTell(void* self, int64_t* position) {
  *position = static_cast<int64_t>(static_cast<Stream*>(self)->position);
  return V3_OK;
}
const StreamTable streamTable = {{&NoInterface, &One, &One}, {&StreamRead, &StreamWrite, &StreamSeek, &StreamTell}};

// Gives the effect the address of `table`, which is also the Stream's own address because it is
// the first member; the Stream functions rely on that. The stream must outlive the call it is
// passed to.
inline v3_bstream** AsStream(Stream& s) {
  s.table[0] = &streamTable;
  return reinterpret_cast<v3_bstream**>(const_cast<void**>(s.table));
}

// The component handler: counts the restarts the effect asks for, and gives the edits it is told
// of to `edit` when the host sets one (kind 'b' begin, 'p' perform with its value, 'e' end).
struct Handler {
  const void* table[1];  // where the host's pointer points: the table below
  int restarts = 0;
  int32_t lastFlags = 0;
  void (*edit)(void* context, char kind, v3_param_id id, double normalized) = nullptr;
  void* context = nullptr;
};
struct HandlerTable {
  v3_funknown unknown;
  v3_component_handler handler;
};
// The begin, perform and end calls meet here. The value means something only for 'p'; the other
// two pass 0.0.
inline v3_result NoteEdit(void* self, char kind, v3_param_id id, double normalized) {
  auto* h = reinterpret_cast<Handler*>(self);
  if (h->edit != nullptr) h->edit(h->context, kind, id, normalized);
  return V3_OK;
}
inline v3_result V3_API HandlerBegin(void* self, v3_param_id id) { return NoteEdit(self, 'b', id, 0.0); }
inline v3_result V3_API HandlerPerform(void* self, v3_param_id id, double normalized) {
  return NoteEdit(self, 'p', id, normalized);
}
inline v3_result V3_API HandlerEnd(void* self, v3_param_id id) { return NoteEdit(self, 'e', id, 0.0); }
inline v3_result V3_API HandlerRestart(void* self, int32_t flags) {
  auto* h = reinterpret_cast<Handler*>(self);
  ++h->restarts;
  // Flags are replaced, not gathered, so only the latest restart's can be read.
  h->lastFlags = flags;
  return V3_OK;
}
const HandlerTable handlerTable = {{&NoInterface, &One, &One}, {&HandlerBegin, &HandlerPerform, &HandlerEnd, &HandlerRestart}};

// --- The module and one effect ----------------------------------------------------------------------

struct Module {
  void* handle = nullptr;
  v3_plugin_factory** factory = nullptr;
  v3_tuid classId = {};
  std::string path;
};

inline Module Load(const std::string& path) {
  Module m;
  m.path = path;
  using FactoryEntry = void*(V3_API*)();
#if defined(_WIN32)
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) Fail("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
  // Through void(*)(), the one function type any other may be cast from without a warning.
  auto entry = reinterpret_cast<bool (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(handle, "InitDll")));
  // The module's entry has to run and return true before the factory is asked for.
  if (entry == nullptr || !entry()) Fail("InitDll is missing or failed");
  auto getFactory = reinterpret_cast<FactoryEntry>(reinterpret_cast<void (*)()>(GetProcAddress(handle, "GetPluginFactory")));
  m.handle = handle;
#else
  // RTLD_NOW resolves the module's function symbols here, so a missing one is reported as a failed
  // load and not at its first call. RTLD_LOCAL keeps its symbols out of those that later libraries
  // resolve against.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) Fail("cannot load " + path + ": " + dlerror());
  auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
  if (entry == nullptr || !entry(handle)) Fail("ModuleEntry is missing or failed");
  auto getFactory = reinterpret_cast<FactoryEntry>(dlsym(handle, "GetPluginFactory"));
  m.handle = handle;
#endif
  if (getFactory == nullptr) Fail("no GetPluginFactory");
  m.factory = static_cast<v3_plugin_factory**>(getFactory());
  if (m.factory == nullptr) Fail("GetPluginFactory gave null");
  // Class 0 is taken below without looking at its name or category, which is sound only while the
  // module offers exactly one.
  if (v3_cpp_obj(m.factory)->num_classes(m.factory) != 1) Fail("not one class");
  v3_class_info info;
  if (v3_cpp_obj(m.factory)->get_class_info(m.factory, 0, &info) != V3_OK) Fail("no class info");
  std::memcpy(m.classId, info.class_id, sizeof m.classId);
  return m;
}

struct Effect {
  v3_component** component = nullptr;
  v3_audio_processor** processor = nullptr;
  v3_edit_controller** controller = nullptr;
  v3_unit_information** units = nullptr;
  Handler handler;
  int channels = 0;
  double rate = 44100.0;

  // Brings the effect up to the point where Process can be called: create, initialize, fetch the
  // interfaces, attach the handler, agree on buses, set up, activate. A step that is checked and
  // fails ends the program.
  Effect(const Module& m, int channelCount, int32_t maxBlock, double sampleRate = 44100.0) {
    channels = channelCount;
    rate = sampleRate;
    void* object = nullptr;
    if (v3_cpp_obj(m.factory)->create_instance(m.factory, m.classId, v3_component_iid, &object) != V3_OK) {
      Fail("create_instance failed");
    }
    component = static_cast<v3_component**>(object);
    if (v3_cpp_obj_initialize(component, nullptr) != V3_OK) Fail("initialize failed");
    if (v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor) != V3_OK) Fail("no processor");
    // The controller is asked of the component itself, so this host drives only effects that are
    // both in one object. That is also why there is one initialize and one terminate.
    if (v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller) != V3_OK) Fail("no controller");
    if (v3_cpp_obj_query_interface(component, v3_unit_information_iid, &units) != V3_OK) Fail("no unit info");
    // The handler's table has no initial value, so it is set before the controller gets the
    // pointer.
    handler.table[0] = &handlerTable;
    v3_cpp_obj(controller)->set_component_handler(controller, reinterpret_cast<v3_component_handler**>(const_cast<void**>(handler.table)));
    // Anything other than 1 asks for left and right, so `channels` should be 1 or 2 to agree with
    // the buffers that Process passes.
    v3_speaker_arrangement arrangement = channels == 1 ? V3_SPEAKER_M : (V3_SPEAKER_L | V3_SPEAKER_R);
    if (v3_cpp_obj(processor)->set_bus_arrangements(processor, &arrangement, 1, &arrangement, 1) != V3_OK) {
      Fail("bus arrangement refused");
    }
    Setup(maxBlock);
    Activate(true);
  }

  // VST3 wants this while the effect is inactive. To change the block size later, call
  // Activate(false), Setup, then Activate(true); blocks given to Process must not exceed
  // `maxBlock`.
  void Setup(int32_t maxBlock) {
    v3_process_setup setup = {V3_REALTIME, V3_SAMPLE_32, maxBlock, rate};
    if (v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK) Fail("setup_processing failed");
  }

  // The two directions mirror each other: active before processing on the way up, processing off
  // before inactive on the way down.
  void Activate(bool on) {
    if (on) {
      if (v3_cpp_obj(component)->set_active(component, 1) != V3_OK) Fail("set_active failed");
      v3_cpp_obj(processor)->set_processing(processor, 1);
    } else {
      v3_cpp_obj(processor)->set_processing(processor, 0);
      v3_cpp_obj(component)->set_active(component, 0);
    }
  }

  ~Effect() {
    Activate(false);
    // Detached first, because the handler is a member and goes away with this object.
    v3_cpp_obj(controller)->set_component_handler(controller, nullptr);
    v3_cpp_obj_unref(units);
    v3_cpp_obj_unref(controller);
    v3_cpp_obj_unref(processor);
    // Terminate comes after the other interfaces are given back but before the last unref, while
    // the component still exists.
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
  }
  // The controller holds the address of this object's handler, and a copy would release the same
  // interfaces twice.
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // One block of `frames` samples per channel, in place; `changes` may be null.
  v3_result Process(float* const* buffers, int32_t frames, Changes* changes, double bpm = 120.0,
                    Changes* reports = nullptr) {
    v3_audio_bus_buffers in = {}, out = {};
    in.num_channels = out.num_channels = channels;
    // Input and output share the same channel pointers, so the effect overwrites the caller's
    // samples.
    in.channel_buffers_32 = out.channel_buffers_32 = const_cast<float**>(buffers);
    v3_process_context context = {};
    // Only the tempo is marked valid. The transport is not flagged as playing, and the position
    // fields stay zero.
    context.state = V3_PROCESS_CTX_TEMPO_VALID;
    context.sample_rate = rate;
    context.bpm = bpm;
    v3_process_data data = {};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = frames;
    data.num_input_buses = data.num_output_buses = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.input_params = changes != nullptr ? reinterpret_cast<v3_param_changes**>(changes) : nullptr;
    // `reports` is not cleared here, so what the effect adds piles up over blocks until the caller
    // calls Clear.
    data.output_params = reports != nullptr ? reinterpret_cast<v3_param_changes**>(reports) : nullptr;
    data.ctx = &context;
    return v3_cpp_obj(processor)->process(processor, &data);
  }

  std::vector<uint8_t> State() {
    Stream s;
    if (v3_cpp_obj(component)->get_state(component, AsStream(s)) != V3_OK) Fail("get_state failed");
    return s.bytes;
  }
  // The stream comes by value so that a caller can pass one with failAt, overReport or atEnd set;
  // its bytes are replaced by `bytes`. As a DAW does, the component gets the state first and the
  // controller then gets the same one. Only the component's answer is returned.
  v3_result SetState(const std::vector<uint8_t>& bytes, Stream s = {}) {
    s.bytes = bytes;
    const v3_result result = v3_cpp_obj(component)->set_state(component, AsStream(s));
    // The component's reads moved the position, so it is rewound for the controller.
    s.position = 0;
    v3_cpp_obj(controller)->set_component_state(controller, AsStream(s));
    return result;
  }

  int32_t ParameterCount() { return v3_cpp_obj(controller)->get_parameter_count(controller); }
  v3_param_info Info(int32_t index) {
    v3_param_info info;
    if (v3_cpp_obj(controller)->get_parameter_info(controller, index, &info) != V3_OK) Fail("no parameter info");
    return info;
  }
  std::string Text(v3_param_id id, double normalized) {
    v3_str_128 text = {};
    if (v3_cpp_obj(controller)->get_parameter_string_for_value(controller, id, normalized, text) != V3_OK) return "<none>";
    return Utf8(text);
  }
  // False means that the effect did not accept the text. Text over 127 bytes reaches it cut short.
  bool ValueOf(v3_param_id id, const std::string& text, double* normalized) {
    v3_str_128 input = {};
    Utf16(text, input);
    return v3_cpp_obj(controller)->get_parameter_value_for_string(controller, id, input, normalized) == V3_OK;
  }
  double Normalized(v3_param_id id, double plain) {
    return v3_cpp_obj(controller)->plain_parameter_to_normalised(controller, id, plain);
  }
};

// The parameter id of the program list, and the index of a named setting.
inline bool ProgramParameter(Effect& e, v3_param_info* program) {
  for (int32_t i = 0; i < e.ParameterCount(); ++i) {
    v3_param_info info = e.Info(i);
    // A bit test, as the parameter may carry other flags too. The first match wins, and `program`
    // is untouched when there is none.
    if (info.flags & V3_PARAM_PROGRAM_CHANGE) {
      *program = info;
      return true;
    }
  }
  return false;
}

// Names the programs of the list that unit 0 refers to, in the effect's order. The result is empty
// when there is no unit 0 or no list with its id.
inline std::vector<std::string> Programs(Effect& e) {
  std::vector<std::string> names;
  v3_unit_info unit;
  if (v3_cpp_obj(e.units)->get_unit_info(e.units, 0, &unit) != V3_OK) return names;
  for (int32_t l = 0; l < v3_cpp_obj(e.units)->get_program_list_count(e.units); ++l) {
    v3_program_list_info list;
    if (v3_cpp_obj(e.units)->get_program_list_info(e.units, l, &list) != V3_OK || list.id != unit.program_list_id) continue;
    for (int32_t p = 0; p < list.programCount; ++p) {
      // Zeroed first, so that a name the effect does not fill in is still added as an empty one
      // and later names keep their index.
      v3_str_128 name = {};
      v3_cpp_obj(e.units)->get_program_name(e.units, list.id, p, name);
      names.push_back(Utf8(name));
    }
  }
  return names;
}

}  // namespace

// Our own small CLAP host for the CLAP editions' tests, built natively and for Windows x64 (run
// under wine), so that both builds are driven by the same code:
//
//   clap-test-host info PLUGIN.clap
//       the factory's plug-ins, their ports, parameters (id, name, range, default, flags, the text
//       at the default), latency: one line each, for the test to pin
//   clap-test-host render PLUGIN.clap ID IN.wav OUT.wav [--block N] [--via flush|state|events]
//                  [--value INDEX=RAW]... [--change SAMPLE:INDEX=RAW]... [--bpm B] [--state-out FILE]
//       plays a 32-bit float WAV through the plug-in, one process call per block of N samples on an
//       audio thread of the host's own; the values are given before activate (flush, the default,
//       or state) or as events at sample 0; a change is an event at that sample of the file; the
//       plug-in's state after the render into FILE
//   clap-test-host reference MACHINE.so IN.wav OUT.wav [--value INDEX=RAW]... [--change ...]
//       (Linux) the native twin driven as the editions promise: all values at once after
//       Initialize, each time's changes in one ApplyParameters, every other field at its noValue
//   clap-test-host check PLUGIN.clap
//       the strictness checks of the entry, then of each of the factory's plug-ins: one line per
//       check ("ok NAME" or "FAIL NAME: why"), exit 1 on a failure
//   clap-test-host editor PLUGIN.clap ID [--no-timer] [--no-fd]
//       the plug-in's gui in a window of the host's, driven by the editor tests' line protocol on
//       the standard input (see EditorCommand), the host's loop a tick every 20 ms: its timers,
//       the plug-in's file descriptors (Linux), and a flush on the main thread when asked for
//
// The host offers thread-check and params (rescan, clear, request_flush) and state (mark_dirty),
// in editor mode also timer-support and (Linux) posix-fd-support unless left out, and notes every
// call of the plug-in on the host from a thread that the call is not for.
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>

#include "frame/machine_base.h"
#endif

#include "editions/clap/posix_fd_support.h"
#if defined(YORL_CLAP_HOST_EDITOR)
#include "tests/editor/user_hand.h"
#endif

#if defined(YORL_CLAP_HOST_PROBES)
#include "host/probes/in_process/allocation.h"
#include "host/probes/in_process/calls.h"
#endif
#include "tests/same_sample.h"

namespace {

// Exits with status 2, which keeps a broken setup apart from the 1 that Check returns for a failed
// check. std::exit does not unwind the stack, so no Plugin or Library destructor runs on this way
// out, and in a batch the remaining jobs are dropped.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "clap-test-host: %s\n", message.c_str());
  std::exit(2);
}

// ---- Sound files: 32-bit float WAV, interleaved.

struct Sound {
  uint32_t rate = 44100;
  uint32_t channels = 1;
  std::vector<float> samples;  // interleaved
  // Divides by channels, so that must not be 0. ReadWav refuses such a file before it hands out a
  // Sound. For example 24000 samples in 2 channels are 12000 frames.
  size_t frames() const { return samples.size() / channels; }
};

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more moved up by
// 24 would not fit a signed int. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads the whole file into memory and then walks its chunks, taking the sound from "fmt " and
// "data" and stepping over other kinds. A file it cannot use ends the process through Fail, so
// callers get a Sound without having to test for an error.
Sound ReadWav(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail("cannot open " + path);
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  // The length is tested first, so the two comparisons never look past the end of a shorter file.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    Fail(path + " is not a WAV file");
  }
  Sound sound;
  bool format = false;
  // Chunks start after the 12-byte RIFF header. A chunk needs 8 bytes for its name and size, so
  // fewer than 8 bytes left at the end stop the walk without an error.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = Le32(&bytes[at + 4]);
    const unsigned char* body = &bytes[at + 8];
    // Tested before the body is used: the copy of the data chunk below relies on all `size` bytes
    // being in memory.
    if (at + 8 + size > bytes.size()) Fail(path + " is cut short");
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
      const uint16_t tag = Le16(body);
      // Tag 3 is IEEE float. Tag 0xfffe is the extensible form, which keeps the real format in the
      // first two bytes of its sub-format at offset 24, so the chunk must have at least 26 bytes
      // before those are read.
      const bool isFloat = tag == 3 || (tag == 0xfffe && size >= 26 && Le16(body + 24) == 3);
      if (!isFloat || Le16(body + 14) != 32) Fail(path + " is not 32-bit float");
      sound.channels = Le16(body + 2);
      sound.rate = Le32(body + 4);
      format = true;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      if (!format) Fail(path + " has its data before its format");
      // Whole samples only: a chunk of 10 bytes gives 2 samples and its last 2 bytes are dropped.
      // A second data chunk would replace the first one's samples.
      sound.samples.resize(size / 4);
      std::memcpy(sound.samples.data(), body, sound.samples.size() * 4);
    }
    // RIFF pads a chunk of odd size with one byte that its size does not count. A chunk of 5 bytes
    // moves on by 8 + 5 + 1 = 14. Without the padding step the next chunk's name would be read one
    // byte early.
    at += 8 + size + (size & 1);
  }
  // A zero channel count is refused here because frames() and the callers divide by it. A file
  // with a format but no data passes and gives an empty sound.
  if (!format || sound.channels == 0) Fail(path + " has no format");
  return sound;
}

// Builds the 44-byte header in memory, byte by byte in little-endian order, then writes it and the
// samples as they lie in memory. ReadWav takes the result back, since the format tag is 3 and the
// sample size 32 bits.
void WriteWav(const std::string& path, const Sound& sound) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot write " + path);
  const uint32_t data = static_cast<uint32_t>(sound.samples.size() * 4);
  unsigned char header[44];
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put16 = [&](int at, uint32_t v) {
    header[at] = static_cast<unsigned char>(v), header[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  // The RIFF size counts what follows its own 8 bytes: the other 36 bytes of the header and the
  // data.
  std::memcpy(header, "RIFF", 4), put32(4, 36 + data), std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(16, 16), put16(20, 3), put16(22, sound.channels), put32(24, sound.rate);
  // Bytes per second, then bytes per frame. Stereo at 44100 Hz gives 44100 * 2 * 4 = 352800 and 2
  // * 4 = 8.
  put32(28, sound.rate * sound.channels * 4), put16(32, sound.channels * 4), put16(34, 32);
  std::memcpy(header + 36, "data", 4), put32(40, data);
  const bool ok = std::fwrite(header, 1, 44, f) == 44 &&
                  std::fwrite(sound.samples.data(), 4, sound.samples.size(), f) == sound.samples.size();
  // fclose stands first in the condition so that the file is closed even after a failed write. Its
  // result counts too, because buffered bytes may reach the disk only then, and a full disk shows
  // up here.
  if (std::fclose(f) != 0 || !ok) Fail("cannot write " + path);
}

// ---- The host's side of CLAP.

struct Host {
  clap_host_t clap{};
  clap_host_thread_check_t threadCheck{};
  clap_host_params_t params{};
  clap_host_state_t state{};
  std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> audioRole{false};  // some thread holds the audio-thread role
  std::thread::id audioThread{};
  std::atomic<int> wrongThread{0};     // the plug-in called the host from the wrong thread
  std::atomic<int> callbackRequests{0};
  std::atomic<int> rescanTexts{0}, rescanValues{0}, rescanOther{0};
  std::atomic<int> flushRequests{0};  // not yet answered by a flush
  std::atomic<int> flushAsked{0};     // every request_flush
  const char* firstWrong = nullptr;
  // The loop's services, offered in editor mode: timers and (Linux) file descriptors.
  clap_host_timer_support_t timerSupport{};
  clap_host_posix_fd_support_t fdSupport{};
  bool offerTimer = false, offerFd = false;
  std::vector<std::pair<clap_id, uint32_t>> timers;  // id, period
  std::vector<int> fds;
  clap_id nextTimer = 7;

  static Host& Of(const clap_host_t* host) { return *static_cast<Host*>(host->host_data); }
  bool OnMain() const { return std::this_thread::get_id() == mainThread; }
  bool OnAudio() const { return audioRole.load() && std::this_thread::get_id() == audioThread; }
  void Wrong(const char* call) {
    // Only the call that moves the counter away from 0 writes firstWrong, so two threads that go
    // wrong together do not both write it, and the report names one call.
    if (wrongThread.fetch_add(1) == 0) firstWrong = call;
  }

  Host() {
    clap = {CLAP_VERSION_INIT, this, "yorl clap-test-host", "Yorl", "", "1.0", &GetExtension, &RequestRestart,
            &RequestProcess, &RequestCallback};
    threadCheck = {[](const clap_host_t* h) { return Of(h).OnMain(); },
                   [](const clap_host_t* h) { return Of(h).OnAudio(); }};
    params = {&Rescan, &Clear, [](const clap_host_t* h) {
                if (Of(h).OnAudio()) Of(h).Wrong("params.request_flush");
                Of(h).flushRequests.fetch_add(1);
                Of(h).flushAsked.fetch_add(1);
              }};
    timerSupport = {[](const clap_host_t* h, uint32_t period, clap_id* id) {
                      Host& host = Of(h);
                      if (!host.OnMain()) host.Wrong("timer-support.register_timer");
                      *id = host.nextTimer++;
                      host.timers.push_back({*id, period});
                      return true;
                    },
                    [](const clap_host_t* h, clap_id id) {
                      Host& host = Of(h);
                      if (!host.OnMain()) host.Wrong("timer-support.unregister_timer");
                      const auto at = std::find_if(host.timers.begin(), host.timers.end(), [id](auto& t) { return t.first == id; });
                      if (at == host.timers.end()) return false;
                      host.timers.erase(at);
                      return true;
                    }};
    fdSupport = {[](const clap_host_t* h, int fd, clap_posix_fd_flags_t) {
                   Host& host = Of(h);
                   if (!host.OnMain()) host.Wrong("posix-fd-support.register_fd");
                   if (fd < 0 || std::find(host.fds.begin(), host.fds.end(), fd) != host.fds.end()) return false;
                   host.fds.push_back(fd);
                   return true;
                 },
                 [](const clap_host_t* h, int fd, clap_posix_fd_flags_t) {
                   return std::find(Of(h).fds.begin(), Of(h).fds.end(), fd) != Of(h).fds.end();
                 },
                 [](const clap_host_t* h, int fd) {
                   Host& host = Of(h);
                   if (!host.OnMain()) host.Wrong("posix-fd-support.unregister_fd");
                   const auto at = std::find(host.fds.begin(), host.fds.end(), fd);
                   if (at == host.fds.end()) return false;
                   host.fds.erase(at);
                   return true;
                 }};
    state = {[](const clap_host_t* h) {
      if (!Of(h).OnMain()) Of(h).Wrong("state.mark_dirty");
    }};
  }

  static const void* GetExtension(const clap_host_t* h, const char* id) {
    Host& host = Of(h);
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &host.threadCheck;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &host.params;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &host.state;
    if (host.offerTimer && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &host.timerSupport;
    if (host.offerFd && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &host.fdSupport;
    return nullptr;  // no latency extension: the plug-in must not need one
  }
  static void RequestRestart(const clap_host_t*) {}
  static void RequestProcess(const clap_host_t*) {}
  static void RequestCallback(const clap_host_t* h) { Of(h).callbackRequests.fetch_add(1); }
  static void Rescan(const clap_host_t* h, clap_param_rescan_flags flags) {
    Host& host = Of(h);
    if (!host.OnMain()) host.Wrong("params.rescan");
    if (flags & CLAP_PARAM_RESCAN_TEXT) host.rescanTexts.fetch_add(1);
    if (flags & CLAP_PARAM_RESCAN_VALUES) host.rescanValues.fetch_add(1);
    if (flags & ~(CLAP_PARAM_RESCAN_TEXT | CLAP_PARAM_RESCAN_VALUES)) host.rescanOther.fetch_add(1);
  }
  static void Clear(const clap_host_t* h, clap_id, clap_param_clear_flags) {
    if (!Of(h).OnMain()) Of(h).Wrong("params.clear");
  }

  // Runs `work` on a thread of its own that holds the audio-thread role meanwhile.
  void OnAudioThread(const std::function<void()>& work) {
    // Capturing by reference is sound because the join below keeps the caller here until the work
    // is over. There is room for one audio thread per Host, so two of these calls must not overlap
    // on the same Host.
    std::thread thread([&] {
      // The id is stored before the role is switched on. The other way round, a thread-check call
      // in between would compare with the id of an earlier thread.
      audioThread = std::this_thread::get_id();
      audioRole = true;
      work();
      // The role ends before the thread does, since the system may give the finished thread's id
      // to a later thread.
      audioRole = false;
    });
    // After the join the caller can read what the work wrote without further locking. Play and
    // Flush both depend on this for their results.
    thread.join();
  }
};

// The library's entry, loaded but not initialised; the library stays loaded.
const clap_plugin_entry_t& LoadEntry(const std::string& path, void** module) {
  const clap_plugin_entry_t* entry = nullptr;
#if defined(_WIN32)
  *module = LoadLibraryA(path.c_str());
  if (*module == nullptr) Fail("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
  entry = reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(static_cast<HMODULE>(*module), "clap_entry"));
#else
  *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*module == nullptr) Fail("cannot load " + path + ": " + dlerror());
  entry = static_cast<const clap_plugin_entry_t*>(dlsym(*module, "clap_entry"));
#endif
  if (entry == nullptr) Fail(path + " has no clap_entry");
  if (!clap_version_is_compatible(entry->clap_version)) Fail(path + ": incompatible CLAP version");
  return *entry;
}

// The plug-in library.
class Library {
 public:
  explicit Library(const std::string& path) {
    entry_ = &LoadEntry(path, &module_);
    if (!entry_->init(path.c_str())) Fail(path + ": clap_entry.init failed");
    factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory_ == nullptr) Fail(path + " has no plug-in factory");
  }
  ~Library() { entry_->deinit(); }  // left loaded: the probes keep pointers into it
  const clap_plugin_factory_t& factory() const { return *factory_; }
  const clap_plugin_entry_t& entry() const { return *entry_; }
  void* module() const { return module_; }

 private:
  void* module_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

// Parameter events, made before processing so that nothing is allocated meanwhile.
class Events {
 public:
  // Clear keeps this storage, so a block with up to 256 events adds them without a new allocation.
  // More than that still works, but the vector grows and moves its events.
  Events() { events_.reserve(256); }
  void Clear() { events_.clear(); }
  // `time` counts samples from the start of the block, not of the file. CLAP wants a list in time
  // order and nothing here sorts, so callers must add events in that order; events of equal time
  // keep the order of the calls.
  void Add(uint32_t time, clap_id id, double value) {
    clap_event_param_value_t e{};
    e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    // In CLAP -1 is the wildcard, so the value is for the parameter as a whole and not for one
    // note, port, channel or key.
    e.note_id = -1, e.port_index = -1, e.channel = -1, e.key = -1;
    e.value = value;
    events_.push_back(e);
  }
  size_t size() const { return events_.size(); }
  const clap_input_events_t* list() {
    // The table lives in this object and refers to it through ctx, so the returned pointer is good
    // while the Events object lives. Size and contents are looked up at each call. Do not add
    // events while a plug-in is reading, as growth would move the headers it points to.
    list_ = {this, [](const clap_input_events_t* l) { return static_cast<uint32_t>(Self(l).events_.size()); },
             [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
               return i < Self(l).events_.size() ? &Self(l).events_[i].header : nullptr;
             }};
    return &list_;
  }
  static const clap_output_events_t* Discard() {
    // Answers true, meaning that the event was taken, and drops it. One shared table is enough
    // because it holds no state.
    static const clap_output_events_t out = {nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
    return &out;
  }

 private:
  static Events& Self(const clap_input_events_t* l) { return *static_cast<Events*>(l->ctx); }
  std::vector<clap_event_param_value_t> events_;
  clap_input_events_t list_{};
};

// One plug-in instance and its extensions.
class Plugin {
 public:
  // init comes before the first get_extension, as CLAP requires. Parameters, state and audio ports
  // are needed by this host, while latency may be missing, which is why latency() returns a
  // pointer that callers test.
  Plugin(const Library& library, Host& host, const char* id) : host_(host) {
    plugin_ = library.factory().create_plugin(&library.factory(), &host.clap, id);
    if (plugin_ == nullptr) Fail(std::string("the factory made no plug-in ") + id);
    if (!plugin_->init(plugin_)) Fail(std::string("init failed: ") + id);
    params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    ports_ = static_cast<const clap_plugin_audio_ports_t*>(plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
    latency_ = static_cast<const clap_plugin_latency_t*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
    if (params_ == nullptr || state_ == nullptr || ports_ == nullptr) Fail("an extension is missing");
    clap_audio_port_info_t info{};
    if (!ports_->get(plugin_, 0, false, &info)) Fail("no output port");
    // The width of output port 0 serves as the channel count for input and output alike, and Play
    // lays out its buffers by it.
    channels_ = info.channel_count;
  }
  ~Plugin() {
    // CLAP does not allow destroying an active plug-in. active_ remembers whether deactivate is
    // still due, so callers may leave a Plugin active when it goes out of scope.
    if (active_) plugin_->deactivate(plugin_);
    plugin_->destroy(plugin_);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const clap_plugin_t* clap() const { return plugin_; }
  const clap_plugin_params_t& params() const { return *params_; }
  const clap_plugin_latency_t* latency() const { return latency_; }
  const clap_plugin_audio_ports_t& ports() const { return *ports_; }
  uint32_t channels() const { return channels_; }

  bool Activate(double rate, uint32_t maxFrames = 4096) {
    active_ = plugin_->activate(plugin_, rate, 1, maxFrames);
    return active_;
  }
  void Deactivate() {
    plugin_->deactivate(plugin_);
    active_ = false;
  }
  double Value(int index) {
    double value = -1;
    if (!params_->get_value(plugin_, static_cast<clap_id>(index), &value)) return -1;
    return value;
  }
  std::string Text(int index, double value) {
    char text[64];
    std::memset(text, '#', sizeof(text));
    if (!params_->value_to_text(plugin_, static_cast<clap_id>(index), value, text, sizeof(text))) return "(none)";
    text[sizeof(text) - 1] = 0;
    return text;
  }
  // Flushes value events: on the main thread when inactive, else on an audio thread.
  void Flush(Events& events) {
    if (active_) {
      host_.OnAudioThread([&] { params_->flush(plugin_, events.list(), output_); });
    } else {
      params_->flush(plugin_, events.list(), output_);
    }
  }
  // Where the plug-in's output events go (process, flush): nowhere unless given.
  void Output(const clap_output_events_t* output) { output_ = output; }
  const clap_output_events_t* output() const { return output_; }
  bool active() const { return active_; }
  std::string SaveState() {
    std::string saved;
    clap_ostream_t stream = {&saved, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                               // A host that takes a few bytes at a time.
                               const uint64_t take = std::min<uint64_t>(size, 7);
                               static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(data), take);
                               return static_cast<int64_t>(take);
                             }};
    if (!state_->save(plugin_, &stream)) return "(refused)";
    return saved;
  }
  // Loads `saved` from a stream that gives a few bytes at a time; a hostile one fails its reads
  // from byte `failAt` on, or says it read `overReport` bytes more than it was asked for.
  bool LoadState(const std::string& saved, size_t failAt = SIZE_MAX, uint64_t overReport = 0) {
    struct Reader {
      const std::string* text;
      size_t at, failAt;
      uint64_t overReport;
    } reader = {&saved, 0, failAt, overReport};
    clap_istream_t stream = {&reader, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                               auto& r = *static_cast<Reader*>(s->ctx);
                               if (r.at >= r.failAt) return -1;
                               const uint64_t take = std::min<uint64_t>({size, 5, r.text->size() - r.at, r.failAt - r.at});
                               std::memcpy(data, r.text->data() + r.at, take);
                               r.at += take;
                               return static_cast<int64_t>(take > 0 && r.overReport > 0 ? size + r.overReport : take);
                             }};
    return state_->load(plugin_, &stream);
  }

  // Plays `in` (interleaved, this plug-in's channels) in blocks of `block` samples on an audio
  // thread, with `changes` (file sample, parameter, raw) as events in their blocks and the tempo.
  struct Change {
    // Counted from the start of the file. Lists given to Play must be sorted by this field,
    // because Play goes through them once and never looks back.
    uint64_t sample;
    int index;
    uint32_t raw;
  };
  std::vector<float> Play(const std::vector<float>& in, uint32_t block, const std::vector<Change>& changes,
                          double bpm = 120.0, bool inPlace = false, const std::function<void()>& armed = {},
                          const std::function<void()>& disarmed = {}) {
    const uint32_t channels = channels_;
    const size_t frames = in.size() / channels;
    std::vector<std::vector<float>> input(channels, std::vector<float>(block)), output(channels, std::vector<float>(block));
    std::vector<float*> inputs(channels), outputs(channels);
    for (uint32_t c = 0; c < channels; ++c) {
      inputs[c] = input[c].data();
      outputs[c] = inPlace ? input[c].data() : output[c].data();
    }
    std::vector<float> out(in.size());
    Events events;
    clap_event_transport_t transport{};
    transport.header = {sizeof(transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = bpm;
    clap_audio_buffer_t inBuffer = {inputs.data(), nullptr, channels, 0, 0};
    clap_audio_buffer_t outBuffer = {outputs.data(), nullptr, channels, 0, 0};
    host_.OnAudioThread([&] {
      if (!plugin_->start_processing(plugin_)) Fail("start_processing refused");
      size_t next = 0;
      for (size_t start = 0; start < frames; start += block) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(block, frames - start));
        for (uint32_t c = 0; c < channels; ++c) {
          for (uint32_t i = 0; i < count; ++i) input[c][i] = in[(start + i) * channels + c];
        }
        events.Clear();
        for (; next < changes.size() && changes[next].sample < start + count; ++next) {
          events.Add(static_cast<uint32_t>(changes[next].sample - start), static_cast<clap_id>(changes[next].index),
                     changes[next].raw);
        }
        clap_process_t process = {static_cast<int64_t>(start), count,       &transport, &inBuffer,
                                  &outBuffer,                  1,           1,          events.list(),
                                  output_};
        if (armed) armed();
        const clap_process_status status = plugin_->process(plugin_, &process);
        if (disarmed) disarmed();
        if (status == CLAP_PROCESS_ERROR) Fail("process failed");
        for (uint32_t c = 0; c < channels; ++c) {
          for (uint32_t i = 0; i < count; ++i) out[(start + i) * channels + c] = outputs[c][i];
        }
      }
      plugin_->stop_processing(plugin_);
    });
    return out;
  }

 private:
  Host& host_;
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  const clap_plugin_audio_ports_t* ports_ = nullptr;
  const clap_plugin_latency_t* latency_ = nullptr;
  uint32_t channels_ = 0;
  bool active_ = false;
  const clap_output_events_t* output_ = Events::Discard();
};

// ---- Command-line values.

struct Setting {
  int index;
  uint32_t raw;
};

Setting ParseSetting(const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) Fail("expected INDEX=RAW: " + text);
  // "2=211" gives index 2 and raw value 211. atoi and strtoul yield 0 for a part that does not
  // begin with a number. The index is not compared with the plug-in's parameters here.
  return {std::atoi(text.substr(0, equals).c_str()), static_cast<uint32_t>(std::strtoul(text.c_str() + equals + 1, nullptr, 10))};
}

Plugin::Change ParseChange(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) Fail("expected SAMPLE:INDEX=RAW: " + text);
  const Setting s = ParseSetting(text.substr(colon + 1));
  // strtoull stops at the colon by itself, so the whole text can be passed. "1000:2=50" is sample
  // 1000, index 2, raw value 50.
  return {std::strtoull(text.c_str(), nullptr, 10), s.index, s.raw};
}

struct Options {
  std::vector<std::string> positional;
  uint32_t block = 64;
  std::string via = "flush";
  std::vector<Setting> values;
  std::vector<Plugin::Change> changes;
  double bpm = 120.0;
  std::string stateOut;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--block") {
      o.block = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (a == "--via") {
      o.via = value();
    } else if (a == "--value") {
      o.values.push_back(ParseSetting(value()));
    } else if (a == "--change") {
      o.changes.push_back(ParseChange(value()));
    } else if (a == "--bpm") {
      o.bpm = std::strtod(value().c_str(), nullptr);
    } else if (a == "--state-out") {
      o.stateOut = value();
    } else {
      o.positional.push_back(a);
    }
  }
  std::stable_sort(o.changes.begin(), o.changes.end(),
                   [](const Plugin::Change& a, const Plugin::Change& b) { return a.sample < b.sample; });
  if (o.block == 0) Fail("--block must be at least 1");
  return o;
}

// ---- info

int Info(const Options& o) {
  if (o.positional.size() != 1) Fail("usage: info PLUGIN.clap");
  Library library(o.positional[0]);
  Host host;
  const clap_plugin_factory_t& factory = library.factory();
  const uint32_t count = factory.get_plugin_count(&factory);
  std::printf("plugins %u\n", count);
  for (uint32_t p = 0; p < count; ++p) {
    const clap_plugin_descriptor_t* d = factory.get_plugin_descriptor(&factory, p);
    std::printf("plugin %u id=%s name=%s vendor=%s version=%s features=", p, d->id, d->name, d->vendor, d->version);
    // The features are a list ended by a null pointer. The comma goes in front of each entry but
    // the first, and a plug-in without a list prints nothing.
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f) std::printf("%s%s", f == d->features ? "" : ",", *f);
    std::printf("\ndescription %s\n", d->description);
    Plugin plugin(library, host, d->id);
    for (bool input : {true, false}) {
      const uint32_t ports = plugin.ports().count(plugin.clap(), input);
      for (uint32_t i = 0; i < ports; ++i) {
        clap_audio_port_info_t info{};
        plugin.ports().get(plugin.clap(), i, input, &info);
        std::printf("  port %s %u id=%u name=%s channels=%u type=%s flags=%u pair=%u\n", input ? "in" : "out", i, info.id,
                    info.name, info.channel_count, info.port_type, info.flags, info.in_place_pair);
      }
    }
    // 9999 stands in the output for a plug-in without the latency extension, which keeps it apart
    // from one that reports a latency of 0.
    std::printf("  latency %u\n", plugin.latency() ? plugin.latency()->get(plugin.clap()) : 9999u);
    const uint32_t params = plugin.params().count(plugin.clap());
    for (uint32_t i = 0; i < params; ++i) {
      clap_param_info_t info{};
      plugin.params().get_info(plugin.clap(), i, &info);
      std::printf("  param %u id=%u name=%s min=%g max=%g default=%g flags=%u value=%g text=%s\n", i, info.id, info.name,
                  info.min_value, info.max_value, info.default_value, info.flags, plugin.Value(static_cast<int>(info.id)),
                  plugin.Text(static_cast<int>(info.id), info.default_value).c_str());
    }
  }
  return 0;
}

// ---- render

std::vector<float> FitChannels(const Sound& sound, uint32_t channels) {
  // Nothing is mixed or duplicated. Play reads the samples with the plug-in's channel count, so a
  // file of another width would have its channels scrambled.
  if (sound.channels != channels) Fail("the input has " + std::to_string(sound.channels) + " channels, the plug-in " + std::to_string(channels));
  return sound.samples;
}

int Render(const Options& o) {
  if (o.positional.size() != 4) Fail("usage: render PLUGIN.clap ID IN.wav OUT.wav [options]");
  Library library(o.positional[0]);
  Host host;
  Plugin plugin(library, host, o.positional[1].c_str());
  const Sound in = ReadWav(o.positional[2]);
  std::vector<Plugin::Change> changes;
  if (o.via == "flush") {
    Events events;
    for (const Setting& s : o.values) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    plugin.Flush(events);
  } else if (o.via == "state") {
    // A state made by another instance that was given the values.
    Plugin other(library, host, o.positional[1].c_str());
    Events events;
    for (const Setting& s : o.values) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    other.Flush(events);
    if (!plugin.LoadState(other.SaveState())) Fail("the state was refused");
  } else if (o.via == "events") {
    for (const Setting& s : o.values) changes.push_back({0, s.index, s.raw});
  } else {
    Fail("--via is flush, state or events");
  }
  changes.insert(changes.end(), o.changes.begin(), o.changes.end());
  if (!plugin.Activate(in.rate, o.block)) Fail("activate failed");
  Sound out = in;
  out.samples = plugin.Play(FitChannels(in, plugin.channels()), o.block, changes, o.bpm);
  plugin.Deactivate();
  WriteWav(o.positional[3], out);
  if (!o.stateOut.empty()) {
    const std::string state = plugin.SaveState();
    FILE* f = std::fopen(o.stateOut.c_str(), "wb");
    if (f == nullptr || std::fwrite(state.data(), 1, state.size(), f) != state.size() || std::fclose(f) != 0) {
      Fail("cannot write " + o.stateOut);
    }
  }
  if (host.wrongThread != 0) Fail(std::string("the plug-in called ") + host.firstWrong + " on the wrong thread");
  return 0;
}

// ---- reference (Linux): the native twin, driven as the editions' rule says.

#if !defined(_WIN32)
int Reference(const Options& o) {
  using namespace yorl;
  if (o.positional.size() != 3) Fail("usage: reference MACHINE.so IN.wav OUT.wav [options]");
  void* module = dlopen(o.positional[0].c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) Fail(dlerror());
  auto getInfo = reinterpret_cast<GetInfoFunction>(dlsym(module, "GetInfo"));
  auto create = reinterpret_cast<CreateMachineFunction>(dlsym(module, "CreateMachine"));
  if (getInfo == nullptr || create == nullptr) Fail("not a machine plug-in");
  const MachineDescriptor& d = *getInfo();
  const Sound in = ReadWav(o.positional[1]);
  Sound out = in;
  HostTiming timing{};
  timing.samplesPerTick = 5512;
  static const HostServicesOperations quiet = {nullptr, nullptr, [](HostServices*, const char*) {}};
  HostServices services = {&quiet};
  auto write = [&](MachineBase* m, int index, uint32_t raw) {
    int offset = 0;
    for (int i = 0; i < index; ++i) offset += ParameterFieldWidth(d.parameters[i]->type);
    auto* block = static_cast<uint8_t*>(m->values) + offset;
    block[0] = static_cast<uint8_t>(raw);
    if (ParameterFieldWidth(d.parameters[index]->type) == 2) block[1] = static_cast<uint8_t>(raw >> 8);
  };
  for (uint32_t c = 0; c < in.channels; ++c) {
    MachineBase* m = create();
    m->timing = &timing;
    m->services = &services;
    m->operations->Initialize(m, 0);
    std::vector<uint32_t> values(d.parameterCount);
    for (int i = 0; i < d.parameterCount; ++i) values[i] = static_cast<uint32_t>(d.parameters[i]->defaultValue);
    for (const Setting& s : o.values) values[s.index] = s.raw;
    for (int i = 0; i < d.parameterCount; ++i) write(m, i, values[i]);
    m->operations->ApplyParameters(m);
    std::vector<float> samples(in.frames());
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = in.samples[i * in.channels + c];
    size_t position = 0, next = 0;
    while (position < samples.size()) {
      size_t end = samples.size();
      if (next < o.changes.size()) end = std::min<size_t>(end, o.changes[next].sample);
      if (end > position) m->operations->ProcessBlock(m, samples.data() + position, static_cast<int32_t>(end - position), ModeInput | ModeOutput);
      position = end;
      if (next < o.changes.size() && o.changes[next].sample <= position) {
        for (int i = 0; i < d.parameterCount; ++i) write(m, i, static_cast<uint32_t>(d.parameters[i]->noValue));
        for (; next < o.changes.size() && o.changes[next].sample <= position; ++next) write(m, o.changes[next].index, o.changes[next].raw);
        m->operations->ApplyParameters(m);
      }
    }
    for (size_t i = 0; i < samples.size(); ++i) out.samples[i * in.channels + c] = samples[i];
    m->operations->Destroy(m, DestroyFreeStorage);
  }
  WriteWav(o.positional[2], out);
  return 0;
}
#endif

// ---- check

int failures = 0;

void Report(const char* name, const std::string& problem) {
  // An empty text means that the check passed, and the same convention holds for FirstDifference,
  // so its result can be passed on as the problem.
  if (problem.empty()) {
    std::printf("ok %s\n", name);
  } else {
    std::printf("FAIL %s: %s\n", name, problem.c_str());
    ++failures;
  }
  // Flushed after each line, so that if the plug-in crashes or hangs later, the lines of the
  // finished checks have already reached the reader.
  std::fflush(stdout);
}

std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer texts at 511 characters and still terminates them.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// A test signal: an impulse, then noise, interleaved over `channels`, each channel its own.
std::vector<float> Signal(size_t frames, uint32_t channels) {
  std::vector<float> signal(frames * channels);
  uint32_t state = 12345;
  for (auto& s : signal) {
    // A fixed start value and unsigned arithmetic that wraps give the same samples in each run and
    // on both platforms, which the bit comparisons rely on.
    state = state * 1664525u + 1013904223u;
    // The shift leaves a signed 24-bit number, from -8388608 to 8388607. A float holds that
    // exactly, and the division and halving bring it to between -0.5 and just under 0.5.
    s = static_cast<float>(static_cast<int32_t>(state) >> 8) / 8388608.0f * 0.5f;
  }
  // The first frame is overwritten with 1.0 in each channel, well above the noise.
  for (uint32_t c = 0; c < channels; ++c) signal[c] = 1.0f;
  return signal;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // Compares bits and not numbers: 0.0 and -0.0 count as different, while two NaNs with the same
  // bits count as equal.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The first sample where `a` and `b` differ: bit for bit, or as `same` tells.
std::string FirstDifference(const std::vector<float>& a, const std::vector<float>& b,
                            bool (*same)(float, float) = nullptr) {
  if (a.size() != b.size()) return Format("%zu samples against %zu", a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (same != nullptr ? !same(a[i], b[i]) : std::memcmp(&a[i], &b[i], 4) != 0) {
      return Format("sample %zu differs (%.9g against %.9g)", i, a[i], b[i]);
    }
  }
  return "";
}

struct ParameterInfo {
  clap_id id;
  double min, max, def;
};

std::vector<ParameterInfo> Parameters(Plugin& plugin) {
  std::vector<ParameterInfo> list;
  for (uint32_t i = 0; i < plugin.params().count(plugin.clap()); ++i) {
    clap_param_info_t info{};
    plugin.params().get_info(plugin.clap(), i, &info);
    list.push_back({info.id, info.min_value, info.max_value, info.default_value});
  }
  return list;
}

// A setting away from the defaults that every parameter can take: a quarter of the way up.
std::vector<Setting> QuarterSetting(const std::vector<ParameterInfo>& parameters) {
  std::vector<Setting> s;
  for (const auto& p : parameters) {
    // Rounded down, as raw values are whole numbers. A range of 1 to 127 gives 1 + floor(126 / 4)
    // = 32. A range narrower than 4 gives the minimum.
    s.push_back({static_cast<int>(p.id), static_cast<uint32_t>(p.min + std::floor((p.max - p.min) / 4))});
  }
  return s;
}

void CheckPlugin(Library& library, const std::string& path, const char* id) {
  Host host;
  std::printf("== %s\n", id);
  constexpr double rate = 44100.0;
  constexpr size_t frames = 12000;  // beyond the echo's first repeats at its quarter setting

  // What one instance plays from given values at the start: the reference of every check.
  auto fresh = [&](const std::vector<Setting>& values, uint32_t block, const std::vector<float>& in) {
    Plugin plugin(library, host, id);
    Events events;
    for (const Setting& s : values) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    plugin.Flush(events);
    plugin.Activate(rate, block);
    return plugin.Play(in, block, {});
  };
  Plugin probe(library, host, id);
  const uint32_t channels = probe.channels();
  const std::vector<ParameterInfo> parameters = Parameters(probe);
  const std::vector<Setting> quarter = QuarterSetting(parameters);
  const std::vector<float> signal = Signal(frames, channels);
  const std::vector<float> atDefaults = fresh({}, 64, signal);
  const std::vector<float> atQuarter = fresh(quarter, 64, signal);

  {  // The factory refuses what is not its own.
    std::string problem;
    const clap_plugin_factory_t& f = library.factory();
    if (f.get_plugin_descriptor(&f, f.get_plugin_count(&f)) != nullptr) problem = "a descriptor past the last";
    if (f.create_plugin(&f, &host.clap, "urn:nobody") != nullptr) problem = "made a plug-in of an unknown id";
    if (library.entry().get_factory("clap.nothing") != nullptr) problem = "gave an unknown factory";
    Report("factory", problem);
  }
  {  // Values given before activate reach the sound; a new instance plays from the defaults.
    std::string problem;
    if (SameBits(atDefaults, atQuarter)) problem = "the quarter setting sounds as the defaults do";
    Plugin plugin(library, host, id);
    for (const auto& p : parameters) {
      if (plugin.Value(static_cast<int>(p.id)) != p.def) problem = Format("parameter %u does not start at its default", p.id);
    }
    Report("defaults", problem);
  }
  {  // Any block size, in place or not, gives the same bits; zero-length blocks change nothing.
    std::string problem;
    for (uint32_t block : {1u, 37u, 64u, 1024u, 4096u}) {
      for (bool inPlace : {false, true}) {
        Plugin plugin(library, host, id);
        Events events;
        for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
        plugin.Flush(events);
        plugin.Activate(rate, block);
        const std::string d = FirstDifference(plugin.Play(signal, block, {}, 120.0, inPlace), atQuarter);
        if (!d.empty()) problem = Format("block %u%s: ", block, inPlace ? " in place" : "") + d;
      }
    }
    Report("block sizes", problem);
  }
  {  // A zero-length block carries its events; the largest block activate allowed plays whole.
    std::string problem;
    Plugin plugin(library, host, id);
    plugin.Activate(rate, static_cast<uint32_t>(frames));
    Events events;
    for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    std::vector<float*> none(channels, nullptr);
    clap_audio_buffer_t empty = {none.data(), nullptr, channels, 0, 0};
    host.OnAudioThread([&] {
      plugin.clap()->start_processing(plugin.clap());
      clap_process_t process = {0, 0, nullptr, &empty, &empty, 1, 1, events.list(), Events::Discard()};
      if (plugin.clap()->process(plugin.clap(), &process) == CLAP_PROCESS_ERROR) problem = "a zero-length block failed";
      plugin.clap()->stop_processing(plugin.clap());
    });
    const std::string d = FirstDifference(plugin.Play(signal, static_cast<uint32_t>(frames), {}), atQuarter);
    if (!d.empty()) problem = "the whole signal in one block: " + d;
    Report("zero and largest blocks", problem);
  }
  {  // A block of samples with a null channel, out or in, is refused: an error, nothing applied.
    std::string problem;
    for (bool output : {true, false}) {
      for (uint32_t missing = 0; missing < channels; ++missing) {
        Plugin plugin(library, host, id);
        plugin.Activate(rate, 64);
        Events events;
        for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
        std::vector<std::vector<float>> planes(channels, std::vector<float>(64));
        std::vector<float*> in(channels), out(channels);
        for (uint32_t c = 0; c < channels; ++c) in[c] = out[c] = planes[c].data();
        (output ? out : in)[missing] = nullptr;
        clap_audio_buffer_t inBuffer = {in.data(), nullptr, channels, 0, 0};
        clap_audio_buffer_t outBuffer = {out.data(), nullptr, channels, 0, 0};
        clap_process_status status = CLAP_PROCESS_CONTINUE;
        host.OnAudioThread([&] {
          plugin.clap()->start_processing(plugin.clap());
          clap_process_t process = {0, 64, nullptr, &inBuffer, &outBuffer, 1, 1, events.list(), Events::Discard()};
          status = plugin.clap()->process(plugin.clap(), &process);
          plugin.clap()->stop_processing(plugin.clap());
        });
        const std::string which = Format("%s channel %u: ", output ? "output" : "input", missing);
        if (status != CLAP_PROCESS_ERROR) problem = which + "the block was not refused";
        if (const std::string d = FirstDifference(plugin.Play(signal, 64, {}), atDefaults); !d.empty()) {
          problem = which + "the refused block's events applied: " + d;
        }
      }
    }
    Report("null channels", problem);
  }
  {  // Flush without processing: stored while inactive, applied on the audio thread while active.
    std::string problem;
    Plugin plugin(library, host, id);
    plugin.Activate(rate, 64);
    Events events;
    for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    plugin.Flush(events);
    for (const Setting& s : quarter) {
      if (plugin.Value(s.index) != s.raw) problem = Format("parameter %d holds %g after flush", s.index, plugin.Value(s.index));
    }
    const std::string d = FirstDifference(plugin.Play(signal, 64, {}), atQuarter);
    if (!d.empty()) problem = "flushed while active: " + d;
    Report("flush", problem);
  }
  {  // Changes mid-block apply from their sample on: the same as blocks cut there, at any block size.
    std::string problem;
    std::vector<Plugin::Change> changes;
    for (const Setting& s : quarter) changes.push_back({1000, s.index, s.raw});
    changes.push_back({1000, quarter[0].index, static_cast<uint32_t>(parameters[0].max)});  // the later wins
    changes.push_back({2049, quarter.back().index, static_cast<uint32_t>(parameters.back().min)});
    changes.push_back({5000, quarter[0].index, static_cast<uint32_t>(parameters[0].def)});
    std::vector<float> first;
    for (uint32_t block : {1u, 37u, 64u, 1024u, 4096u}) {
      Plugin plugin(library, host, id);
      plugin.Activate(rate, block);
      const std::vector<float> out = plugin.Play(signal, block, changes);
      if (block == 1) {
        first = out;
      } else if (const std::string d = FirstDifference(out, first); !d.empty()) {
        problem = Format("block %u against block 1: ", block) + d;
      }
    }
    if (SameBits(first, atDefaults)) problem = "the changes did nothing";
    Report("events", problem);
  }
  if (channels == 2) {  // Stereo is the mono plug-in on each channel, bit for bit, changes and all.
    std::string problem;
    const std::string monoId = std::string(id) + ":mono";
    std::vector<float> rough = signal;  // with subnormals, NaNs and infinities among the noise
    for (size_t i = 2; i < rough.size(); i += 41) {
      const uint32_t pick = static_cast<uint32_t>(i / 41) % 5;
      const uint32_t bits[] = {0x00000001u, 0x807fffffu, 0x00400000u, 0x7fc00000u, (i & 1) ? 0xff800000u : 0x7f800000u};
      std::memcpy(&rough[i], &bits[pick], 4);
    }
    std::vector<Plugin::Change> changes;
    for (const Setting& s : quarter) changes.push_back({1000, s.index, s.raw});
    changes.push_back({2049, quarter.back().index, static_cast<uint32_t>(parameters.back().min)});
    changes.push_back({5000, quarter[0].index, static_cast<uint32_t>(parameters[0].max)});
    for (uint32_t block : {1u, 37u, 64u, 1024u, 4096u}) {
      Plugin stereo(library, host, id);
      stereo.Activate(rate, block);
      const std::vector<float> both = stereo.Play(rough, block, changes);
      for (uint32_t c = 0; c < 2; ++c) {
        Plugin mono(library, host, monoId.c_str());
        if (mono.channels() != 1) {
          problem = "no mono plug-in beside it";
          break;
        }
        mono.Activate(rate, block);
        std::vector<float> one(frames), played(frames);
        for (size_t i = 0; i < frames; ++i) one[i] = rough[i * 2 + c];
        const std::vector<float> alone = mono.Play(one, block, changes);
        for (size_t i = 0; i < frames; ++i) played[i] = both[i * 2 + c];
        if (const std::string d = FirstDifference(played, alone, yorl::test::SameSample); !d.empty()) {
          problem = Format("block %u, channel %u against the mono plug-in: ", block, c) + d;
        }
      }
    }
    Report("stereo as mono per channel", problem);
  }
  {  // State: saved and loaded exactly, loaded before activate, refused when it is not ours.
    std::string problem;
    Plugin a(library, host, id);
    Events events;
    for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    a.Flush(events);
    const std::string saved = a.SaveState();
    Plugin b(library, host, id);
    const int valuesBefore = host.rescanValues;
    if (!b.LoadState(saved)) problem = "its own state was refused";
    if (b.SaveState() != saved) problem = "saved again, the state differs: " + b.SaveState();
    if (host.rescanValues == valuesBefore) problem = "no rescan of the values after a load";
    for (const Setting& s : quarter) {
      if (b.Value(s.index) != s.raw) problem = Format("parameter %d holds %g after the load", s.index, b.Value(s.index));
    }
    b.Activate(rate, 64);
    if (const std::string d = FirstDifference(b.Play(signal, 64, {}), atQuarter); !d.empty()) problem = "loaded before activate: " + d;
    Plugin c(library, host, id);
    const std::string before = c.SaveState();
    const std::string uri = saved.substr(0, saved.find('\n'));
    for (const std::string& bad : {std::string(), std::string("garbage"), "urn:other\n" + saved.substr(saved.find('\n') + 1),
                                   uri + "\n" + "nosuchline\n", uri + "\n" + saved.substr(saved.find('\n') + 1, saved.find('=') - saved.find('\n')) + "99999999\n",
                                   saved + std::string(5000, ' ')}) {
      if (c.LoadState(bad)) problem = "took a state that is not its own: " + bad.substr(0, 40);
    }
    if (c.SaveState() != before) problem = "a refused state changed the values";
    // Loaded while active: applied at the next block.
    Plugin d(library, host, id);
    d.Activate(rate, 64);
    d.LoadState(saved);
    if (const std::string diff = FirstDifference(d.Play(signal, 64, {}), atQuarter); !diff.empty()) problem = "loaded while active: " + diff;
    Report("state", problem);
  }
  {  // A state that is not whole, or a stream that fails or lies, is refused and changes nothing.
    std::string problem;
    Plugin plugin(library, host, id);
    const std::string defaults = plugin.SaveState();
    Events events;
    for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    plugin.Flush(events);
    const std::string saved = plugin.SaveState();
    for (size_t length = 0; length < saved.size(); ++length) {
      if (plugin.LoadState(saved.substr(0, length))) problem = Format("took the state cut to %zu bytes", length);
    }
    const struct {
      const char* name;
      size_t failAt;
      uint64_t overReport;
    } streams[] = {
        {"fails at byte 20", 20, 0},
        {"fails instead of ending", saved.size(), 0},
        {"reports a byte more than asked", SIZE_MAX, 1},
        {"reports far more than asked", SIZE_MAX, uint64_t{1} << 40},
    };
    for (const auto& stream : streams) {
      if (plugin.LoadState(defaults, stream.failAt, stream.overReport)) {
        problem = std::string("took a state from a stream that ") + stream.name;
      }
    }
    if (plugin.SaveState() != saved) problem = "a refused state changed the values: " + plugin.SaveState();
    Report("cut states", problem);
  }
  {  // Activate and deactivate again: each time the machines start afresh.
    std::string problem;
    Plugin plugin(library, host, id);
    Events events;
    for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    plugin.Flush(events);
    for (int cycle = 0; cycle < 3; ++cycle) {
      plugin.Activate(cycle == 1 ? 48000.0 : rate, 64);
      if (cycle == 1) {
        plugin.Play(signal, 64, {});  // another rate in between
      } else if (const std::string d = FirstDifference(plugin.Play(signal, 64, {}), atQuarter); !d.empty()) {
        problem = Format("cycle %d: ", cycle) + d;
      }
      plugin.Deactivate();
    }
    // reset on the audio thread starts afresh too.
    plugin.Activate(rate, 64);
    plugin.Play(signal, 64, {});
    host.OnAudioThread([&] { plugin.clap()->reset(plugin.clap()); });
    if (const std::string d = FirstDifference(plugin.Play(signal, 64, {}), atQuarter); !d.empty()) problem = "after reset: " + d;
    plugin.Deactivate();
    Report("activate cycles", problem);
  }
  {  // Many instances at once, each its own.
    std::string problem;
    std::vector<std::unique_ptr<Plugin>> many;
    for (int i = 0; i < 24; ++i) {
      many.push_back(std::make_unique<Plugin>(library, host, id));
      if (i % 2 == 1) {
        Events events;
        for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
        many.back()->Flush(events);
      }
      many.back()->Activate(rate, 512);
    }
    for (int i = 0; i < 24; ++i) {
      if (const std::string d = FirstDifference(many[i]->Play(signal, 512, {}), i % 2 ? atQuarter : atDefaults); !d.empty()) {
        problem = Format("instance %d: ", i) + d;
      }
    }
    Report("many instances", problem);
  }
  {  // Texts both ways: every text typed back selects a value with that text; raw values "#N" too.
    std::string problem;
    Plugin plugin(library, host, id);
    for (const auto& p : parameters) {
      const int index = static_cast<int>(p.id);
      const double step = std::max(1.0, std::floor((p.max - p.min) / 40));
      for (double raw = p.min; raw <= p.max; raw += step) {
        const std::string text = plugin.Text(index, raw);
        double back = -1;
        if (!plugin.params().text_to_value(plugin.clap(), p.id, text.c_str(), &back)) {
          problem = Format("parameter %u: \"%s\" was not taken back", p.id, text.c_str());
        } else if (plugin.Text(index, back) != text) {
          problem = Format("parameter %u: \"%s\" gave %g, which shows \"%s\"", p.id, text.c_str(), back, plugin.Text(index, back).c_str());
        }
      }
      double value = -1;
      const std::string typed = Format("#%d", static_cast<int>(p.min + 1));
      if (!plugin.params().text_to_value(plugin.clap(), p.id, typed.c_str(), &value) || plugin.Text(index, value) != plugin.Text(index, p.min + 1)) {
        problem = Format("parameter %u: the raw value %s was not taken", p.id, typed.c_str());
      }
      if (plugin.params().text_to_value(plugin.clap(), p.id, "no such text", &value)) problem = "took a text that no value shows";
      char small[4];
      plugin.params().value_to_text(plugin.clap(), p.id, p.def, small, sizeof(small));
      if (std::strlen(small) >= sizeof(small)) problem = "a text overran a small buffer";
    }
    Report("texts", problem);
  }
  {  // Texts in ticks follow the tempo the host plays at, and the host is told on the main thread.
    std::string problem;
    Plugin plugin(library, host, id);
    plugin.Activate(rate, 64);
    std::vector<std::string> at120;
    for (const auto& p : parameters) at120.push_back(plugin.Text(static_cast<int>(p.id), p.def));
    const int requests = host.callbackRequests, texts = host.rescanTexts;
    plugin.Play(signal, 64, {}, 60.0);
    bool changed = false;
    for (size_t i = 0; i < parameters.size(); ++i) {
      const std::string at60 = plugin.Text(static_cast<int>(parameters[i].id), parameters[i].def);
      if (at60 != at120[i]) changed = true;
      if (at60.find("ticks") != std::string::npos) {
        const double a = std::strtod(at120[i].c_str(), nullptr), b = std::strtod(at60.c_str(), nullptr);
        if (std::fabs(b - a / 2) > 0.051) problem = "at half the tempo: " + at120[i] + " became " + at60;
      }
    }
    if (changed) {
      if (host.callbackRequests == requests) problem = "no request_callback after the tempo changed";
      plugin.clap()->on_main_thread(plugin.clap());
      if (host.rescanTexts == texts) problem = "no rescan of the texts after the tempo changed";
    }
    Report("tempo", problem);
  }
  {  // Texts on the main thread while another instance plays on the audio thread.
    std::string problem;
    Plugin texts(library, host, id), player(library, host, id);
    player.Activate(rate, 64);
    std::atomic<bool> done{false};
    std::vector<float> played;
    std::thread audio([&] {
      played = player.Play(signal, 64, {});
      done = true;
    });
    const std::string expected = texts.Text(0, parameters[0].def);
    while (!done) {
      if (texts.Text(0, parameters[0].def) != expected) problem = "a text changed while another instance played";
    }
    audio.join();
    if (const std::string d = FirstDifference(played, atDefaults); !d.empty()) problem = d;
    Report("texts while playing", problem);
  }
#if defined(YORL_CLAP_HOST_PROBES)
  {  // Nothing in process, flush or reset allocates or calls out of the library but for pure functions.
    namespace allocation = yorl::probes::in_process::allocation;
    namespace calls = yorl::probes::in_process::calls;
    std::string problem, error;
    // The call probe follows x86-64's and Windows' import tables only; elsewhere the allocations
    // alone are checked, and the line says so.
    if (calls::Available() && !calls::AttachToModule(library.module(), path, &error)) problem = error;
#if defined(_WIN32)
    if (!allocation::AttachToModule(library.module(), path, &error)) problem = error;
#endif
    Plugin plugin(library, host, id);
    plugin.Activate(rate, 64);
    long allocations = 0;
    std::vector<calls::Called> called;
    std::vector<Plugin::Change> changes;
    for (size_t t = 0; t < frames; t += 97) changes.push_back({t, quarter[t % quarter.size()].index, quarter[t % quarter.size()].raw});
    auto arm = [&] {
      calls::Arm();
      allocation::Arm();
    };
    auto disarm = [&] {
      allocations += allocation::Disarm().allocations;
      for (const auto& c : calls::Disarm()) {
        auto same = std::find_if(called.begin(), called.end(), [&](const calls::Called& k) { return k.name == c.name; });
        if (same == called.end()) {
          called.push_back(c);
        } else {
          same->count += c.count;
        }
      }
    };
    plugin.Play(signal, 64, changes, 90.0, false, arm, disarm);
    Events events;
    for (const Setting& s : quarter) events.Add(0, static_cast<clap_id>(s.index), s.raw);
    events.list();
    host.OnAudioThread([&] {
      arm();
      plugin.params().flush(plugin.clap(), events.list(), Events::Discard());
      plugin.clap()->reset(plugin.clap());
      disarm();
    });
    if (allocations != 0) problem = Format("%ld allocations", allocations);
    for (const auto& c : called) problem += (problem.empty() ? "" : "; ") + Format("%ld calls of %s", c.count, c.name.c_str());
    Report(calls::Available() ? "real-time calls" : "real-time calls (allocations only: no call probe here)", problem);
  }
#endif
  {  // A host that loads a state from another thread than its main one: no rescan from there.
    Plugin plugin(library, host, id);
    const std::string saved = plugin.SaveState();
    std::thread other([&] { plugin.LoadState(saved); });
    other.join();
  }
  Report("threads", host.wrongThread == 0 ? "" : std::string("the plug-in called ") + host.firstWrong + " on the wrong thread");
}

// The entry as hosts misuse it, before the library is initialised for the other checks: the
// factory offers nothing before the first init or after the last deinit, and init and deinit
// are counted from any number of threads at once.
void CheckEntry(const std::string& path) {
  void* module = nullptr;
  const clap_plugin_entry_t& entry = LoadEntry(path, &module);
  Host host;
  std::string problem;
  // What the factory offers: null when it has nothing, else the id of its first plug-in.
  auto offered = [&](const char* id) -> const char* {
    const auto* f = static_cast<const clap_plugin_factory_t*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (f == nullptr) return nullptr;
    const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
    const clap_plugin_t* plugin = f->create_plugin(f, &host.clap, id);
    if (plugin != nullptr) plugin->destroy(plugin);
    if (f->get_plugin_count(f) == 0 && d == nullptr && plugin == nullptr) return nullptr;
    return d != nullptr ? d->id : "?";
  };
  if (offered("urn:yorl:tavrin") != nullptr) problem = "the factory offers plug-ins before init";
  if (!entry.init(path.c_str())) Fail("clap_entry.init failed");
  const std::string id = offered("") != nullptr ? offered("") : "";
  if (id.empty() || id == "?") problem = "the factory offers nothing after init";

  // Work on `threads` threads, started together.
  constexpr int threads = 8, rounds = 50;
  std::atomic<int> ready{0};
  auto together = [&](const std::function<void(int)>& work) {
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t) {
      all.emplace_back([&, t] {
        for (ready.fetch_add(1); ready.load() % threads != 0;) {
        }
        work(t);
      });
    }
    for (auto& t : all) t.join();
  };
  // Each thread holds an init while it makes plug-ins (the factory is thread-safe); the main
  // thread destroys them.
  std::vector<const clap_plugin_t*> made(threads * rounds, nullptr);
  together([&](int t) {
    const auto* f = static_cast<const clap_plugin_factory_t*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    for (int i = 0; i < rounds; ++i) {
      entry.init(path.c_str());
      made[t * rounds + i] = f->create_plugin(f, &host.clap, id.c_str());
      entry.deinit();
    }
  });
  const long count = std::count_if(made.begin(), made.end(), [](const clap_plugin_t* p) { return p != nullptr; });
  for (const clap_plugin_t* p : made) {
    if (p != nullptr) p->destroy(p);
  }
  if (count != threads * rounds) problem = Format("made %ld plug-ins of %d while init was held", count, threads * rounds);
  together([&](int) { entry.init(path.c_str()); });
  together([&](int) { entry.deinit(); });
  if (offered(id.c_str()) == nullptr) problem = "the first init was undone by the others' deinit";
  entry.deinit();
  if (offered(id.c_str()) != nullptr) problem = "the factory offers plug-ins after the last deinit";
  entry.deinit();  // one more than init: passed over
  entry.init(path.c_str());
  if (offered(id.c_str()) == nullptr) problem = "a deinit too many was counted";
  entry.deinit();
  Report("entry", problem);
}

int Check(const Options& o) {
  if (o.positional.size() != 1) Fail("usage: check PLUGIN.clap");
  CheckEntry(o.positional[0]);
  Library library(o.positional[0]);
  const clap_plugin_factory_t& factory = library.factory();
  for (uint32_t i = 0; i < factory.get_plugin_count(&factory); ++i) {
    CheckPlugin(library, o.positional[0], factory.get_plugin_descriptor(&factory, i)->id);
  }
  return failures == 0 ? 0 : 1;
}

// Typed texts read back as the plug-in reads them: each line of the standard input "NAME<TAB>TEXT",
// the parameter by its name, answered with a line of the raw value or "refused", at 44.1 kHz.
int Parse(const Options& o) {
  if (o.positional.size() != 1) Fail("usage: parse PLUGIN.clap < CASES");
  Library library(o.positional[0]);
  Host host;
  const clap_plugin_factory_t& factory = library.factory();
  Plugin plugin(library, host, factory.get_plugin_descriptor(&factory, 0)->id);
  if (!plugin.Activate(44100)) Fail("activate failed");
  char line[4096];
  while (std::fgets(line, sizeof(line), stdin) != nullptr) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    const std::size_t tab = l.find('\t');
    if (tab == std::string::npos) Fail("parse: a line without a tab: " + l);
    const std::string name = l.substr(0, tab), text = l.substr(tab + 1);
    clap_id id = CLAP_INVALID_ID;
    for (uint32_t i = 0; i < plugin.params().count(plugin.clap()); ++i) {
      clap_param_info_t info{};
      plugin.params().get_info(plugin.clap(), i, &info);
      if (name == info.name) id = info.id;
    }
    if (id == CLAP_INVALID_ID) Fail("parse: no parameter " + name);
    double value = 0;
    if (plugin.params().text_to_value(plugin.clap(), id, text.c_str(), &value)) {
      std::printf("%.0f\n", value);
    } else {
      std::printf("refused\n");
    }
  }
  plugin.Deactivate();
  return 0;
}

// ---- editor: the plug-in's gui in a window of the host's, driven by the editor tests.

#if defined(YORL_CLAP_HOST_EDITOR)

// The plug-in's output events, as the editor tests read the gestures: "begin I", "perform I RAW",
// "end I", comma-separated. A list may be told to refuse its next pushes (a host's full list).
class Outbox {
 public:
  Outbox() { list_ = {this, &Push}; }
  const clap_output_events_t* list() const { return &list_; }
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = events_.empty() ? "none" : events_;
    events_.clear();
    return out;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  void Refuse(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = count;
  }

 private:
  static bool Push(const clap_output_events_t* list, const clap_event_header_t* header) {
    auto& self = *static_cast<Outbox*>(list->ctx);
    std::lock_guard<std::mutex> lock(self.mutex_);
    if (self.refuse_ > 0) {
      --self.refuse_;
      return false;
    }
    std::string event;
    if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) {
      event = "unknown space";
    } else if (header->type == CLAP_EVENT_PARAM_VALUE && header->size == sizeof(clap_event_param_value_t)) {
      const auto* e = reinterpret_cast<const clap_event_param_value_t*>(header);
      event = Format("perform %u %.0f", e->param_id, e->value);
      if (e->value != std::floor(e->value)) event += " (not whole)";
    } else if ((header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END) &&
               header->size == sizeof(clap_event_param_gesture_t)) {
      const auto* e = reinterpret_cast<const clap_event_param_gesture_t*>(header);
      event = Format("%s %u", header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "begin" : "end", e->param_id);
    } else {
      event = Format("unknown type %u", header->type);
    }
    if (header->time != 0) event += " (late)";  // the editor's edits go at the block's start
    if (!self.events_.empty()) self.events_ += ',';
    self.events_ += event;
    ++self.count_;
    return true;
  }

  clap_output_events_t list_{};
  std::mutex mutex_;
  std::string events_;
  int count_ = 0;
  int refuse_ = 0;
};

// One plug-in with its gui, in the one parent window of the test's hand (a twin's gui goes into
// the same window, over the first).
struct GuiPlugin {
  Host host;
  std::unique_ptr<Plugin> plugin;
  const clap_plugin_gui_t* gui = nullptr;
  const clap_plugin_timer_support_t* timer = nullptr;
  const clap_plugin_posix_fd_support_t* fd = nullptr;
  bool open = false;
  uint32_t width = 0, height = 0;
  uintptr_t parent = 0;  // the window the gui was given

  GuiPlugin(const Library& library, const char* id, bool offerTimer, bool offerFd) {
    host.offerTimer = offerTimer;
    host.offerFd = offerFd;
    plugin = std::make_unique<Plugin>(library, host, id);
    const clap_plugin_t* p = plugin->clap();
    gui = static_cast<const clap_plugin_gui_t*>(p->get_extension(p, CLAP_EXT_GUI));
    timer = static_cast<const clap_plugin_timer_support_t*>(p->get_extension(p, CLAP_EXT_TIMER_SUPPORT));
    fd = static_cast<const clap_plugin_posix_fd_support_t*>(p->get_extension(p, CLAP_EXT_POSIX_FD_SUPPORT));
    if (gui == nullptr) Fail(std::string(id) + " has no gui");
    if (offerTimer && timer == nullptr) Fail(std::string(id) + " has a gui but no timer-support");
  }

  const char* Api() const {
#if defined(_WIN32)
    return CLAP_WINDOW_API_WIN32;
#else
    return CLAP_WINDOW_API_X11;
#endif
  }

  // create, set_scale, get_size; then set_parent into `parent` (or a new parent of that size), show.
  std::string Open(double scale, uintptr_t into = 0) {
    const clap_plugin_t* p = plugin->clap();
    const char* preferred = nullptr;
    bool floating = true;
    if (!gui->is_api_supported(p, Api(), false) || !gui->get_preferred_api(p, &preferred, &floating) ||
        preferred == nullptr || std::strcmp(preferred, Api()) != 0 || floating) {
      return "error: the gui does not prefer " + std::string(Api()) + " embedded";
    }
    if (gui->is_api_supported(p, Api(), true)) return "error: a floating gui is offered";
    if (!gui->create(p, Api(), false)) return "error: no editor";
    open = true;
    if (gui->create(p, Api(), false)) return "error: a second create on one plug-in";
    if (!gui->set_scale(p, scale)) return "error: scale refused";
    if (!gui->get_size(p, &width, &height) || width == 0 || height == 0) return "error: no size";
    if (gui->can_resize(p) || !gui->set_size(p, width, height) || gui->set_size(p, width + 1, height)) {
      return "error: the size is not fixed";
    }
    parent = into != 0 ? into : yorl::test::hand::MakeParent(static_cast<int>(width), static_cast<int>(height));
    clap_window_t window{};
    window.api = Api();
    window.uptr = parent;
    if (parent == 0 || !gui->set_parent(p, &window) || !gui->show(p)) return "error: no window";
    return Format("size %u %u", width, height);
  }

  void Close() {
    if (open) gui->destroy(plugin->clap());
    open = false;
  }

  // One turn of the host's loop for this plug-in: its timers, its readable descriptors, a flush it
  // asked for (none while `playing`: the blocks take the edits). True when a flush was made.
  bool Turn(bool playing) {
    const clap_plugin_t* p = plugin->clap();
    for (const auto& t : std::vector<std::pair<clap_id, uint32_t>>(host.timers)) {
      if (timer != nullptr) timer->on_timer(p, t.first);
    }
#if !defined(_WIN32)
    for (const int descriptor : std::vector<int>(host.fds)) {
      pollfd watched = {descriptor, POLLIN, 0};
      if (fd != nullptr && poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN)) fd->on_fd(p, descriptor, CLAP_POSIX_FD_READ);
    }
#endif
    if (playing || host.flushRequests.exchange(0) == 0) return false;
    Events none;
    plugin->Flush(none);
    return true;
  }
};

class EditorSession {
 public:
  EditorSession(const Library& library, const char* id, bool offerTimer, bool offerFd)
      : library_(library), id_(id), offerTimer_(offerTimer), offerFd_(offerFd), main_(library, id, offerTimer, offerFd) {
    main_.plugin->Output(outbox_.list());
    if (!main_.plugin->Activate(44100, 4096)) Fail("activate failed");
  }
  ~EditorSession() { Stop(); }

  std::string Command(const std::string& line, bool windows);
  // The plug-in destroyed with its gui (if any) still open; then whether every timer and file
  // descriptor it registered was given back.
  bool End() {
    Stop();
    twin_.reset();
    const bool open = main_.open;
    main_.plugin.reset();
    const bool clean = main_.host.timers.empty() && main_.host.fds.empty();
    if (open) yorl::test::hand::DestroyParent();
    if (main_.host.wrongThread != 0) {
      std::fprintf(stderr, "clap-test-host: the plug-in called %s on the wrong thread\n", main_.host.firstWrong);
      return false;
    }
    if (!clean) std::fprintf(stderr, "clap-test-host: the plug-in left timers or descriptors registered\n");
    return clean;
  }

 private:
  void TurnsOfAll() {
    const bool playing = playing_.load();
    if (main_.plugin != nullptr) flushes_ += main_.Turn(playing) ? 1 : 0;
    if (twin_ != nullptr) twin_->Turn(false);
  }
  // The host's loop until the plug-in has sent nothing and asked for nothing for 25 turns of 20 ms
  // or more: longer than the response waits for the values to rest (150 ms) and then measures (a
  // piece a tick, ten at most), then a moment for the server.
  void Settle() {
    yorl::test::hand::Sync();
    int seen = outbox_.count(), flushes = flushes_;
    for (int quiet = 0; quiet < 25;) {
      yorl::test::hand::SleepMs(20);
      yorl::test::hand::Sync();
      TurnsOfAll();
      const bool moved = outbox_.count() != seen || flushes_ != flushes;
      seen = outbox_.count(), flushes = flushes_;
      quiet = moved ? 0 : quiet + 1;
    }
    yorl::test::hand::SleepMs(30);
    yorl::test::hand::Sync();
  }
  std::string Values() {
    std::string out;
    for (uint32_t i = 0; i < main_.plugin->params().count(main_.plugin->clap()); ++i) {
      out += (i > 0 ? " " : "") + Format("%.0f", main_.plugin->Value(static_cast<int>(i)));
    }
    return out;
  }
  // A block of `peak` in every sample, from a machine started afresh: the output's level for the LED.
  void Level(float peak) {
    main_.host.OnAudioThread([&] { main_.plugin->clap()->reset(main_.plugin->clap()); });
    main_.plugin->Play(std::vector<float>(64 * main_.plugin->channels(), peak), 64, {});
  }
  void Start();
  void Stop();

  const Library& library_;
  const char* id_;
  bool offerTimer_, offerFd_;
  GuiPlugin main_;
  std::unique_ptr<GuiPlugin> twin_;
  Outbox outbox_;
  int flushes_ = 0;  // the flushes the host made on the plug-in's request
  // Processing on an audio thread of its own while the main thread goes on: noise, in blocks of 64,
  // with the host's changes ("set") as events of the next block.
  std::thread player_;
  std::atomic<bool> playing_{false}, stopping_{false};
  std::mutex pendingMutex_;
  std::vector<std::pair<int, uint32_t>> pending_;
  std::atomic<int> blocks_{0};
};

void EditorSession::Start() {
  if (playing_) return;
  stopping_ = false;
  playing_ = true;
  player_ = std::thread([this] {
    Plugin& plugin = *main_.plugin;
    Host& host = main_.host;
    host.audioThread = std::this_thread::get_id();
    host.audioRole = true;
    const uint32_t channels = plugin.channels(), block = 64;
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(block));
    std::vector<float*> pointers(channels);
    for (uint32_t c = 0; c < channels; ++c) pointers[c] = buffers[c].data();
    clap_audio_buffer_t in = {pointers.data(), nullptr, channels, 0, 0}, out = in;
    Events events;
    uint32_t seed = 1;
    const clap_plugin_t* p = plugin.clap();
    if (!p->start_processing(p)) Fail("start_processing refused");
    for (int64_t start = 0; !stopping_; start += block) {
      for (auto& b : buffers) {
        for (float& v : b) v = static_cast<float>(static_cast<int32_t>(seed = seed * 1664525u + 1013904223u)) * 1e-10f;
      }
      events.Clear();
      {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        for (const auto& change : pending_) events.Add(0, static_cast<clap_id>(change.first), change.second);
        pending_.clear();
      }
      clap_process_t process = {start, block, nullptr, &in, &out, 1, 1, events.list(), plugin.output()};
      if (p->process(p, &process) == CLAP_PROCESS_ERROR) Fail("process failed");
      blocks_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    p->stop_processing(p);
    host.audioRole = false;
  });
}

void EditorSession::Stop() {
  if (!playing_) return;
  stopping_ = true;
  player_.join();
  playing_ = false;
}

// The editor tests' line protocol (tests/editor/editor_driver.cpp), through the plug-in's gui:
//
//   open SCALE | close | cycle N       the gui (create, set_scale, get_size, set_parent, show) in
//                                      a new parent window; N opened and closed; SCALE the host's
//                                      factor as CLAP gives it (1.4, 2.6, ...)
//   scale FACTOR                       set_scale on the open gui: "size W H", or "refused"
//   shot, drag, click, dclick, wheel, type, key   the test's hand (tests/editor/user_hand.h)
//   set INDEX RAW                      a change from the host: a value event by flush, or in the
//                                      next block while playing
//   load INDEX=RAW...                  a state made by another instance with those values, loaded
//   level PEAK                         a block of PEAK through the machine started afresh
//   values | events | parse INDEX TEXT the raw values; the plug-in's output events since the last
//   info | flushes                     call; text_to_value; each parameter's "min max default";
//                                      the plug-in's request_flush calls since the last call
//   idle N                             N turns of the host's loop 20 ms apart: how many changed the
//                                      window's pixels (the host cannot see a redraw of the same)
//   play | stop                        processing on an audio thread of the host's, or no longer
//   refuse N                           the output list refuses its next N events
//   twin | untwin                      a second instance, its gui in the same window, or not
//   render IN.wav OUT.wav              the file through the machine started afresh, at the values
//   headless | sound                   whether a gui can be had; whether the machine still plays
//   cpu                                the processor time the process has taken, in ms
std::string EditorSession::Command(const std::string& line, bool windows) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  Plugin& plugin = *main_.plugin;
  const clap_plugin_t* p = plugin.clap();
  if (command == "headless") {
    GuiPlugin other(library_, id_, offerTimer_, offerFd_);
    const bool had = other.gui->create(other.plugin->clap(), other.Api(), false);
    if (had) other.gui->destroy(other.plugin->clap());
    return had ? "editor" : "none";
  }
  if (command == "sound") {
    std::vector<float> in(256 * plugin.channels(), 0.0f);
    in[0] = 1.0f;
    main_.host.OnAudioThread([&] { p->reset(p); });
    const std::vector<float> out = plugin.Play(in, 64, {});
    bool sound = false, finite = true;
    for (const float v : out) sound = sound || v != 0, finite = finite && std::isfinite(v);
    return sound && finite ? "sound" : "silent";
  }
  if (command == "set") {
    int index = 0;
    uint32_t raw = 0;
    in >> index >> raw;
    if (playing_) {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      pending_.push_back({index, raw});
    } else {
      Events events;
      events.Add(0, static_cast<clap_id>(index), raw);
      plugin.Flush(events);
    }
    return "ok";
  }
  if (command == "load") {
    Host host;
    Plugin other(library_, host, id_);
    Events events;
    for (std::string setting; in >> setting;) {
      const Setting s = ParseSetting(setting);
      events.Add(0, static_cast<clap_id>(s.index), s.raw);
    }
    other.Flush(events);
    return plugin.LoadState(other.SaveState()) ? "ok" : "error: the state was refused";
  }
  if (command == "level") {
    float peak = 0;
    in >> peak;
    if (playing_) return "error: level while playing";
    Level(peak);
    return "ok";
  }
  if (command == "values") return Values();
  if (command == "info") {
    std::string out;
    for (uint32_t i = 0; i < plugin.params().count(p); ++i) {
      clap_param_info_t info{};
      plugin.params().get_info(p, i, &info);
      out += Format("%s%.0f %.0f %.0f", i > 0 ? ";" : "", info.min_value, info.max_value, info.default_value);
    }
    return out;
  }
  if (command == "parse") {
    int index = 0;
    in >> index;
    std::string text;
    std::getline(in >> std::ws, text);
    double value = 0;
    return plugin.params().text_to_value(p, static_cast<clap_id>(index), text.c_str(), &value) ? Format("%.0f", value)
                                                                                                : "refused";
  }
  if (command == "events") return outbox_.Take();
  if (command == "flushes") return std::to_string(main_.host.flushAsked.exchange(0));
  if (command == "cpu") return std::to_string(yorl::test::hand::CpuMs());
  if (command == "play") {
    Start();
    while (blocks_.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return "ok";
  }
  if (command == "stop") {
    Stop();
    return "ok";
  }
  if (command == "refuse") {
    int count = 0;
    in >> count;
    outbox_.Refuse(count);
    return "ok";
  }
  if (command == "render") {
    std::string input, output;
    in >> input >> output;
    if (playing_) return "error: render while playing";
    const Sound sound = ReadWav(input);
    main_.host.OnAudioThread([&] { p->reset(p); });
    Sound out = sound;
    out.samples = plugin.Play(FitChannels(sound, plugin.channels()), 64, {});
    WriteWav(output, out);
    return "ok";
  }
  if (!windows) return "error: no window system";
  if (command == "open") {
    double scale = 1;
    in >> scale;
    if (main_.open) return "error: the gui is open";
    const std::string answer = main_.Open(scale);
    if (answer.rfind("size", 0) == 0) Settle();
    return answer;
  }
  if (command == "cycle") {
    int count = 0;
    in >> count;
    // Each scale in turn, the LED lit every other time, a turn of the loop in each.
    for (int i = 0; i < count; ++i) {
      const std::string answer = main_.Open(1 + i % 3);
      if (answer.rfind("size", 0) != 0) return answer;
      Level(i % 2 ? 0.5f : 0.0f);
      yorl::test::hand::Sync();
      TurnsOfAll();
      main_.Close();
      yorl::test::hand::DestroyParent();
      if (!main_.host.timers.empty() || !main_.host.fds.empty()) return "error: a closed gui left its timer or descriptor";
    }
    return "ok";
  }
  if (!main_.open) return "error: no editor open";
  if (command == "close") {
    main_.Close();
    if (!main_.host.timers.empty() || !main_.host.fds.empty()) return "error: a closed gui left its timer or descriptor";
    yorl::test::hand::DestroyParent();
    return "ok";
  }
  if (command == "scale") {
    double factor = 1;
    in >> factor;
    if (!main_.gui->set_scale(p, factor)) return "refused";
    uint32_t width = 0, height = 0;
    main_.gui->get_size(p, &width, &height);
    return Format("size %u %u", width, height);
  }
  if (command == "twin") {
    if (twin_ != nullptr) return "error: a twin already";
    twin_ = std::make_unique<GuiPlugin>(library_, id_, offerTimer_, offerFd_);
    const std::string answer = twin_->Open(1, main_.parent);
    Settle();
    return answer;
  }
  if (command == "untwin") {
    if (twin_ == nullptr) return "error: no twin";
    twin_->plugin.reset();  // destroyed with its gui open
    const bool clean = twin_->host.timers.empty() && twin_->host.fds.empty();
    twin_.reset();
    Settle();
    return clean ? "ok" : "error: the twin left its timer or descriptor";
  }
  if (command == "idle") {
    int count = 0, changed = 0;
    in >> count;
    std::vector<uint32_t> before, now;
    yorl::test::hand::Grab(static_cast<int>(main_.width), static_cast<int>(main_.height), before);
    for (int i = 0; i < count; ++i) {
      yorl::test::hand::SleepMs(20);
      yorl::test::hand::Sync();
      TurnsOfAll();
      yorl::test::hand::Grab(static_cast<int>(main_.width), static_cast<int>(main_.height), now);
      changed += now != before ? 1 : 0;
      before.swap(now);
    }
    return std::to_string(changed);
  }
  uint32_t width = 0, height = 0;
  main_.gui->get_size(p, &width, &height);
  const std::string answer = yorl::test::hand::Run(
      command, in, static_cast<int>(width), static_cast<int>(height),
      [](void* session) { static_cast<EditorSession*>(session)->Settle(); }, this);
  if (!answer.empty()) return answer;
  return "error: unknown command " + command;
}

int EditorMode(const Options& o) {
  std::vector<std::string> positional;
  bool offerTimer = true, offerFd = true;
  for (const std::string& a : o.positional) {
    if (a == "--no-timer") {
      offerTimer = false;
    } else if (a == "--no-fd") {
      offerFd = false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) Fail("usage: editor PLUGIN.clap ID [--no-timer] [--no-fd]");
#if defined(_WIN32)
  offerFd = false;  // no posix-fd-support on Windows
#endif
  Library library(positional[0]);
  const bool windows = yorl::test::hand::Start();
  bool clean = true;
  {
    EditorSession session(library, positional[1].c_str(), offerTimer, offerFd);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit") break;
      std::cout << session.Command(line, windows) << std::endl;
    }
    clean = session.End();
  }
  yorl::test::hand::End();
  return clean ? 0 : 3;
}

#endif

// Declared ahead because Batch and Dispatch call each other.
int Dispatch(int argc, char** argv);

// Runs the commands of a file, one a line, their arguments split by tabs: one process for many
// renders (a process under wine takes a while to start).
int Batch(const Options& o) {
  if (o.positional.size() != 1) Fail("usage: batch JOBS.tsv");
  FILE* f = std::fopen(o.positional[0].c_str(), "rb");
  if (f == nullptr) Fail("cannot open " + o.positional[0]);
  char line[8192];
  int status = 0;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    // The first entry takes the place of the program's name, so that the fields of a line sit
    // where Dispatch and ParseOptions expect them.
    std::vector<std::string> fields(1, "clap-test-host");
    std::string field;
    for (const char* c = line; *c != 0 && *c != '\n' && *c != '\r'; ++c) {
      if (*c == '\t') {
        fields.push_back(field);
        field.clear();
      } else {
        field += *c;
      }
    }
    fields.push_back(field);
    // An empty line yields one empty field after the program's name and is skipped. Dispatch can
    // therefore count on a command in argv[1].
    if (fields.size() < 2 || fields[1].empty()) continue;
    std::vector<char*> args;
    // The pointers lead into the strings of `fields`, which must not grow or change from here
    // until Dispatch returns.
    for (auto& a : fields) args.push_back(a.data());
    // Joins the results, so one failed check makes the whole batch fail while the later lines
    // still run. An error that goes through Fail ends the process at that line.
    status |= Dispatch(static_cast<int>(args.size()), args.data());
  }
  std::fclose(f);
  return status;
}

int Dispatch(int argc, char** argv) {
  const std::string command = argv[1];
  const Options options = ParseOptions(argc, argv);
  if (command == "info") return Info(options);
  if (command == "render") return Render(options);
  if (command == "batch") return Batch(options);
#if !defined(_WIN32)
  if (command == "reference") return Reference(options);
#endif
  if (command == "check") return Check(options);
  if (command == "parse") return Parse(options);
#if defined(YORL_CLAP_HOST_EDITOR)
  if (command == "editor") return EditorMode(options);
#endif
  Fail("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: clap-test-host info|render|batch|reference|check ...");
  return Dispatch(argc, argv);
}

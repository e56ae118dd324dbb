// A VST3 host of one effect's editor view for the tests: the effect as a DAW drives it, its
// controller's IPlugView in a parent window of ours, an IPlugFrame with an IRunLoop of its own on
// Linux (its file descriptors polled, its timers kept), a component handler that records the edits
// and sends them to the processor as the next block's parameter changes. It speaks the editor
// driver's line protocol (tests/editor/editor_driver.cpp), so that the editor's own checks run
// through the real plug-in:
//
//   open SCALE | close | cycle N       a view at a content scale, attached to a new parent window;
//                                      N views made, attached, removed and released
//   shot FILE | drag | click | dclick | wheel | type | key
//                                      the pixels and the user's hand (tests/editor/user_hand.h)
//   set INDEX RAW                      a change from the host: the controller's setParamNormalized
//                                      and the processor's next block
//   level PEAK                         the effect started afresh and played a block of PEAK
//   values | events | parse INDEX TEXT the controller's raw values; the edits at the component
//                                      handler since the last call; the controller's typed text
//   info | setting INDEX | about       each parameter's "min max default"; a program's values (in an
//                                      effect of its own); $YORL_VST3_VIEW_ABOUT
//   names                              the parameters' titles, ";" between
//   idle N                             N ticks of the run loop 20 ms apart: how many changed pixels
//   headless | cpu                     whether a view can be had; the processor time taken, in ms
//
// and what only a VST3 host does:
//
//   render IN OUT                      the pending changes in the first block, then IN (raw mono
//                                      floats) played in blocks of 64 from a fresh start, to OUT
//   scale FACTOR                       setContentScaleFactor while attached: "size W H resized W H"
//                                      (the view's size, the frame's resizeView; "none" if none)
//   second open|close                  a second view of the same effect, in the same parent
//   process on|off                     blocks played on a thread of their own
//   release effect                     the host lets go of the effect with the view still attached
//
// The module is the first argument, or $YORL_VST3_VIEW_MODULE; with YORL_VST3_VIEW_RUN_LOOP=none
// the frame has no run loop (a host without timer support).
#include <travesty/view.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <poll.h>
#endif

#include "tests/editor/user_hand.h"
#include "tests/vst3/vst3_host.h"

namespace {

namespace hand = yorl::test::hand;

uint64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --- The run loop: the view's event handlers and timers ---------------------------------------------

#if !defined(_WIN32)
struct RunLoop {
  const void* table[1];
  struct Watch {
    v3_event_handler** handler;
    int fd;
  };
  struct Timer {
    v3_timer_handler** handler;
    uint64_t period, due;
  };
  std::vector<Watch> watches;
  std::vector<Timer> timers;
};
RunLoop runLoop;

v3_result V3_API LoopQuery(void* self, const v3_tuid iid, void** object) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_run_loop_iid)) {
    *object = self;
    return V3_OK;
  }
  *object = nullptr;
  return V3_NO_INTERFACE;
}
v3_result V3_API RegisterEvents(void*, v3_event_handler** handler, int fd) {
  if (handler == nullptr || fd < 0) return V3_INVALID_ARG;
  v3_cpp_obj_ref(handler);
  runLoop.watches.push_back({handler, fd});
  return V3_OK;
}
v3_result V3_API UnregisterEvents(void*, v3_event_handler** handler) {
  for (size_t i = 0; i < runLoop.watches.size();) {
    if (runLoop.watches[i].handler == handler) {
      runLoop.watches.erase(runLoop.watches.begin() + i);
      v3_cpp_obj_unref(handler);
    } else {
      ++i;
    }
  }
  return V3_OK;
}
v3_result V3_API RegisterTimer(void*, v3_timer_handler** handler, uint64_t ms) {
  if (handler == nullptr || ms == 0) return V3_INVALID_ARG;
  v3_cpp_obj_ref(handler);
  runLoop.timers.push_back({handler, ms, NowMs() + ms});
  return V3_OK;
}
v3_result V3_API UnregisterTimer(void*, v3_timer_handler** handler) {
  for (size_t i = 0; i < runLoop.timers.size();) {
    if (runLoop.timers[i].handler == handler) {
      runLoop.timers.erase(runLoop.timers.begin() + i);
      v3_cpp_obj_unref(handler);
    } else {
      ++i;
    }
  }
  return V3_OK;
}
const v3_run_loop_cpp runLoopTable = {{&LoopQuery, &One, &One},
                                      {&RegisterEvents, &UnregisterEvents, &RegisterTimer, &UnregisterTimer}};
#endif

bool withRunLoop = true;

// The host's loop for `ms`: on Linux the run loop's descriptors and timers, on Windows this thread's
// messages (the view's timer among them).
void Pump(int ms) {
  const uint64_t end = NowMs() + ms;
  for (;;) {
    hand::Sync();
    const uint64_t now = NowMs();
    if (now >= end) return;
#if defined(_WIN32)
    hand::SleepMs(static_cast<int>(std::min<uint64_t>(end - now, 4)));
#else
    uint64_t wake = end;
    for (const RunLoop::Timer& t : runLoop.timers) wake = std::min(wake, t.due);
    std::vector<pollfd> fds;
    for (const RunLoop::Watch& w : runLoop.watches) fds.push_back({w.fd, POLLIN, 0});
    const int timeout = wake > now ? static_cast<int>(wake - now) : 0;
    if (fds.empty()) {
      hand::SleepMs(timeout);
    } else if (poll(fds.data(), fds.size(), timeout) > 0) {
      const std::vector<RunLoop::Watch> watches = runLoop.watches;
      for (size_t i = 0; i < fds.size() && i < watches.size(); ++i) {
        if (fds[i].revents != 0) v3_cpp_obj(watches[i].handler)->on_fd_is_set(watches[i].handler, watches[i].fd);
      }
    }
    const uint64_t after = NowMs();
    const std::vector<RunLoop::Timer> timers = runLoop.timers;
    for (const RunLoop::Timer& t : timers) {
      if (t.due > after) continue;
      for (RunLoop::Timer& kept : runLoop.timers) {
        if (kept.handler == t.handler) kept.due = after + kept.period;
      }
      v3_cpp_obj(t.handler)->on_timer(t.handler);
    }
#endif
  }
}

// --- The frame: the run loop, and the sizes the view asks for ---------------------------------------

struct Frame {
  const void* table[1];
  int resizes = 0;
  v3_view_rect asked = {};
};
Frame frame;

v3_result V3_API FrameQuery(void* self, const v3_tuid iid, void** object) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) {
    *object = self;
    return V3_OK;
  }
#if !defined(_WIN32)
  if (withRunLoop && v3_tuid_match(iid, v3_run_loop_iid)) {
    *object = &runLoop;
    return V3_OK;
  }
#endif
  *object = nullptr;
  return V3_NO_INTERFACE;
}
v3_result V3_API ResizeView(void*, v3_plugin_view**, v3_view_rect* rect) {
  ++frame.resizes;
  frame.asked = *rect;
  return V3_OK;
}
const v3_plugin_frame_cpp frameTable = {{&FrameQuery, &One, &One}, {&ResizeView}};

v3_plugin_frame** FrameOf() { return reinterpret_cast<v3_plugin_frame**>(const_cast<void**>(frame.table)); }

// --- The host: one effect, its edits and its blocks ---------------------------------------------------

Module module;
Effect* effect = nullptr;
std::vector<v3_param_info> parameters;  // the machine's, without the program list
std::string events;

// The changes for the processor's next block, from the handler's edits and the host's own sets;
// the processing thread takes them.
std::mutex pendingLock;
std::vector<std::pair<v3_param_id, double>> pending;

void Send(v3_param_id id, double normalized) {
  std::lock_guard<std::mutex> hold(pendingLock);
  pending.emplace_back(id, normalized);
}

// One block of `frames` with the pending changes at its start.
void Play(float* samples, int32_t frames) {
  Changes changes;
  changes.table = &changesTable;
  changes.Clear();
  {
    std::lock_guard<std::mutex> hold(pendingLock);
    for (const auto& [id, normalized] : pending) changes.Add(id, 0, normalized);
    pending.clear();
  }
  float* buffers[1] = {samples};
  effect->Process(buffers, frames, &changes);
}

long Raw(v3_param_id id, double normalized) {
  return std::lround(v3_cpp_obj(effect->controller)->normalised_parameter_to_plain(effect->controller, id, normalized));
}

void Note(const std::string& line) {
  if (!events.empty()) events += ',';
  events += line;
}

void OnEdit(void*, char kind, v3_param_id id, double normalized) {
  if (kind == 'b') Note("begin " + std::to_string(id));
  if (kind == 'e') Note("end " + std::to_string(id));
  if (kind == 'p') {
    Note("perform " + std::to_string(id) + " " + std::to_string(Raw(id, normalized)));
    Send(id, normalized);
  }
}

// Blocks on a thread of their own, as a DAW's audio thread plays them.
std::atomic<bool> processing{false};
std::thread processor;

void StopProcessing() {
  if (!processing.exchange(false)) return;
  processor.join();
}

// --- The views ------------------------------------------------------------------------------------------

struct View {
  v3_plugin_view** view = nullptr;
  int width = 0, height = 0;
};
View view, second;
uintptr_t parent = 0;  // the parent window of the open views, and its size
int parentWidth = 0, parentHeight = 0;

v3_plugin_view** Create() {
  return v3_cpp_obj(effect->controller)->create_view(effect->controller, "editor");
}

void SizeOf(View& v) {
  v3_view_rect rect = {};
  v3_cpp_obj(v.view)->get_size(v.view, &rect);
  v.width = rect.right - rect.left;
  v.height = rect.bottom - rect.top;
}

void SetScale(v3_plugin_view** v, double scale) {
  v3_plugin_view_content_scale** scaling = nullptr;
  if (v3_cpp_obj_query_interface(v, v3_plugin_view_content_scale_iid, &scaling) != V3_OK) Fail("no content scale");
  v3_cpp_obj(scaling)->set_content_scale_factor(scaling, static_cast<float>(scale));
  v3_cpp_obj_unref(scaling);
}

bool Attach(View& v, uintptr_t parent) {
  v3_cpp_obj(v.view)->set_frame(v.view, FrameOf());
  return v3_cpp_obj(v.view)->attached(v.view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_NATIVE) == V3_OK;
}

void Release(View& v) {
  if (v.view == nullptr) return;
  v3_cpp_obj(v.view)->removed(v.view);
  v3_cpp_obj(v.view)->set_frame(v.view, nullptr);
  v3_cpp_obj_unref(v.view);
  v.view = nullptr;
}

std::vector<uint32_t> Pixels() {
  std::vector<uint32_t> pixels;
  if (parent != 0) hand::Grab(parentWidth, parentHeight, pixels);
  return pixels;
}

// Ticks of the host's loop until the window's pixels have not changed for 200 ms (longer than
// the response waits for the values to rest).
void Settle() {
  std::vector<uint32_t> last = Pixels();
  for (int quiet = 0; quiet < 10;) {
    Pump(20);
    std::vector<uint32_t> now = Pixels();
    quiet = now == last ? quiet + 1 : 0;
    last.swap(now);
  }
}

bool Open(int scale) {
  view.view = Create();
  if (view.view == nullptr) return false;
  SetScale(view.view, scale);
  SizeOf(view);
  parentWidth = view.width;
  parentHeight = view.height;
  parent = hand::MakeParent(parentWidth, parentHeight);
  if (parent == 0 || !Attach(view, parent)) return false;
  Settle();
  return true;
}

void Close() {
  Release(second);
  Release(view);
  if (parent != 0) hand::DestroyParent();
  parent = 0;
}

// --- The commands -----------------------------------------------------------------------------------------

std::string Values(Effect& e) {
  std::string out;
  for (const v3_param_info& p : parameters) {
    if (!out.empty()) out += ' ';
    out += std::to_string(Raw(p.param_id, v3_cpp_obj(e.controller)->get_parameter_normalised(e.controller, p.param_id)));
  }
  return out;
}

std::string Setting(int index) {
  v3_param_info program;
  const std::vector<std::string> names = Programs(*effect);
  if (!ProgramParameter(*effect, &program) || index < 0 || index >= static_cast<int>(names.size())) {
    return "error: no such setting";
  }
  Effect other(module, 1, 64);
  const double normalized = names.size() > 1 ? static_cast<double>(index) / (names.size() - 1) : 0.0;
  v3_cpp_obj(other.controller)->set_parameter_normalised(other.controller, program.param_id, normalized);
  return Values(other);
}

std::string Render(const std::string& in, const std::string& out) {
  FILE* f = std::fopen(in.c_str(), "rb");
  if (f == nullptr) return "error: cannot read " + in;
  std::vector<float> samples;
  float block[64];
  size_t n;
  while ((n = std::fread(block, sizeof(float), 64, f)) > 0) samples.insert(samples.end(), block, block + n);
  std::fclose(f);
  effect->Activate(false);
  effect->Activate(true);
  for (size_t at = 0; at < samples.size(); at += 64) {
    Play(samples.data() + at, static_cast<int32_t>(std::min<size_t>(64, samples.size() - at)));
  }
  f = std::fopen(out.c_str(), "wb");
  if (f == nullptr || std::fwrite(samples.data(), sizeof(float), samples.size(), f) != samples.size()) {
    return "error: cannot write " + out;
  }
  std::fclose(f);
  return "ok";
}

std::string Run(const std::string& line, bool windows) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "cpu") return std::to_string(hand::CpuMs());
  if (command == "about") {
    const char* about = std::getenv("YORL_VST3_VIEW_ABOUT");
    return about != nullptr ? about : "no";
  }
  // Once the host has let go of the effect, only the open view is left to see and close.
  const bool viewOnly = command == "close" || command == "idle" || command == "shot";
  if (effect == nullptr && !viewOnly) return "error: the effect is released";
  if (command == "headless") {
    v3_plugin_view** v = Create();
    if (v != nullptr) v3_cpp_obj_unref(v);
    return v != nullptr ? "editor" : "none";
  }
  if (command == "set") {
    int index = 0;
    long raw = 0;
    in >> index >> raw;
    if (index < 0 || index >= static_cast<int>(parameters.size())) return "error: no such parameter";
    const v3_param_id id = parameters[index].param_id;
    const double normalized = effect->Normalized(id, static_cast<double>(raw));
    v3_cpp_obj(effect->controller)->set_parameter_normalised(effect->controller, id, normalized);
    Send(id, normalized);
    return "ok";
  }
  if (command == "level") {
    float peak = 0;
    in >> peak;
    if (processing) return "error: blocks are playing";
    float samples[64];
    std::fill(samples, samples + 64, peak);
    effect->Activate(false);
    effect->Activate(true);
    Play(samples, 64);
    return "ok";
  }
  if (command == "values") return Values(*effect);
  if (command == "info") {
    std::string out;
    for (const v3_param_info& p : parameters) {
      if (!out.empty()) out += ';';
      out += std::to_string(Raw(p.param_id, 0.0)) + " " + std::to_string(Raw(p.param_id, 1.0)) + " " +
             std::to_string(Raw(p.param_id, p.default_normalised_value));
    }
    return out;
  }
  if (command == "names") {
    std::string out;
    for (const v3_param_info& p : parameters) out.append(out.empty() ? "" : ";").append(Utf8(p.title));
    return out;
  }
  if (command == "setting") {
    int index = 0;
    in >> index;
    return Setting(index);
  }
  if (command == "events") {
    std::string out = events.empty() ? "none" : events;
    events.clear();
    return out;
  }
  if (command == "parse") {
    int index = 0;
    in >> index;
    std::string text;
    std::getline(in >> std::ws, text);
    if (index < 0 || index >= static_cast<int>(parameters.size())) return "error: no such parameter";
    double normalized = 0;
    return effect->ValueOf(parameters[index].param_id, text, &normalized)
               ? std::to_string(Raw(parameters[index].param_id, normalized))
               : "refused";
  }
  if (command == "render") {
    std::string from, to;
    in >> from >> to;
    if (processing) return "error: blocks are playing";
    return Render(from, to);
  }
  if (command == "process") {
    std::string how;
    in >> how;
    if (how == "off") {
      StopProcessing();
    } else if (!processing.exchange(true)) {
      processor = std::thread([] {
        float samples[64] = {};
        while (processing.load()) {
          samples[0] = 0.5f;
          Play(samples, 64);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    return "ok";
  }
  if (!windows) return "error: no window system";
  if (command == "open") {
    int scale = 1;
    in >> scale;
    if (view.view != nullptr) return "error: a view is open";
    if (!Open(scale)) return "error: no editor";
    return "size " + std::to_string(view.width) + " " + std::to_string(view.height);
  }
  if (command == "cycle") {
    int count = 0;
    in >> count;
    // Each scale in turn, some set before the view is attached and some after.
    for (int i = 0; i < count; ++i) {
      view.view = Create();
      if (view.view == nullptr) return "error: no editor";
      const bool before = i % 2 == 0;
      if (before) SetScale(view.view, 1 + i % 3);
      SizeOf(view);
      parentWidth = 320;
      parentHeight = 200;
      parent = hand::MakeParent(parentWidth, parentHeight);
      if (parent == 0 || !Attach(view, parent)) return "error: no window";
      if (!before) SetScale(view.view, 1 + i % 3);
      Pump(i % 10 == 0 ? 40 : 0);
      Close();
    }
    return "ok";
  }
  if (view.view == nullptr) return "error: no editor open";
  if (command == "close") {
    Close();
    return "ok";
  }
  if (command == "idle") {
    int count = 0, changed = 0;
    in >> count;
    std::vector<uint32_t> last = Pixels();
    for (int i = 0; i < count; ++i) {
      Pump(20);
      std::vector<uint32_t> now = Pixels();
      changed += now != last ? 1 : 0;
      last.swap(now);
    }
    return std::to_string(changed);
  }
  if (command == "scale") {
    double factor = 1;
    in >> factor;
    frame.resizes = 0;
    SetScale(view.view, factor);
    SizeOf(view);
    Settle();
    std::string answer = "size " + std::to_string(view.width) + " " + std::to_string(view.height);
    if (frame.resizes == 0) return answer + " none";
    return answer + " resized " + std::to_string(frame.asked.right - frame.asked.left) + " " +
           std::to_string(frame.asked.bottom - frame.asked.top);
  }
  if (command == "second") {
    std::string how;
    in >> how;
    if (how == "close") {
      Release(second);
      return "ok";
    }
    if (second.view != nullptr) return "error: a second view is open";
    second.view = Create();
    if (second.view == nullptr) return "error: no editor";
    SizeOf(second);
    // The same parent window as the first: both views drawn in it, the first over the second.
    if (!Attach(second, parent)) return "error: the second view was refused";
    Pump(100);
    return "ok";
  }
  if (command == "release") {
    StopProcessing();
    delete effect;
    effect = nullptr;
    Pump(100);
    return "ok";
  }
  // The parent keeps the size it was made at: the host's window, which a resize asked for by the
  // view does not change here.
  const std::string answer = hand::Run(command, in, parentWidth, parentHeight, [](void*) { Settle(); }, nullptr);
  if (!answer.empty()) return answer;
  return "error: unknown command " + command;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : std::getenv("YORL_VST3_VIEW_MODULE");
  if (path == nullptr) Fail("usage: vst3_view_host MODULE (or YORL_VST3_VIEW_MODULE)");
  const char* loop = std::getenv("YORL_VST3_VIEW_RUN_LOOP");
  withRunLoop = loop == nullptr || std::string(loop) != "none";
#if !defined(_WIN32)
  runLoop.table[0] = &runLoopTable;
#endif
  frame.table[0] = &frameTable;
  module = Load(path);
  effect = new Effect(module, 1, 4096);
  effect->handler.edit = &OnEdit;
  for (int32_t i = 0; i < effect->ParameterCount(); ++i) {
    const v3_param_info p = effect->Info(i);
    if ((p.flags & V3_PARAM_PROGRAM_CHANGE) == 0) parameters.push_back(p);
  }
  const bool windows = hand::Start();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    std::cout << Run(line, windows) << std::endl;
  }
  // Whatever is still open ends with the host: the views first, as a DAW closes its windows.
  StopProcessing();
  Close();
  delete effect;
  hand::End();
  return 0;
}

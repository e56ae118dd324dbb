// A host of one machine's editor for the tests: the edition core's instance behind the editor's
// host table, a parent window of its own, and the user's hand: on X11 (the server of $DISPLAY)
// through XTest, on Windows as the window messages a user's input makes. It reads one command a
// line and answers one line:
//
//   open SCALE | close | cycle N       the editor in a new parent window; N opens and closes
//   shot FILE | drag | click | dclick | wheel | type | key
//                                      the pixels and the user's hand (user_hand.h)
//   set INDEX RAW | level PEAK         a change from the host; the level the audio side writes
//   values | events | parse INDEX TEXT the raw values; the gestures since the last call; Parse's raw
//   info | setting INDEX | about       each parameter's "min max default"; a named setting's values;
//                                      whether the machine has an About text
//   idle N                             N idle ticks 20 ms apart: how many drew
//   headless                           whether an editor can be had (DISPLAY unset: "none")
//   cpu                                the processor time the process has taken, in ms
#include <atomic>
#include <iostream>
#include <sstream>
#include <string>

#include "editions/common/edition_core.h"
#include "editions/editor/editor.h"
#include "editions/editor/instance_editor.h"
#include "tests/editor/machine_commands.h"
#include "tests/editor/user_hand.h"

using namespace yorl;

namespace {

using namespace test::hand;

// ---- The host.

edition::Instance instance;
std::atomic<float> level{0};
std::string events;
editor::Editor* view = nullptr;

void Note(const std::string& line) {
  if (!events.empty()) events += ',';
  events += line;
}

const editor::EditorHost host = {
    nullptr,
    [](void*, int index) { Note("begin " + std::to_string(index)); },
    [](void*, int index, uint32_t raw) {
      Note("perform " + std::to_string(index) + " " + std::to_string(raw));
      instance.SetValue(index, raw);
    },
    [](void*, int index) { Note("end " + std::to_string(index)); },
    [](void*, int index) { return instance.Value(index); },
    [](void*, int index, uint32_t raw, char* text, size_t size) { instance.Text(index, raw, text, size); },
    [](void*, int index, const char* text, uint32_t* raw) { return instance.Parse(index, text, raw); },
    [](void*) { return 44100.0; },
    &level,
};

editor::MachineFace Machine() { return editor::ThisMachineFace(); }

// Idle ticks until the editor has drawn nothing for 200 ms (longer than the response waits for the
// values to rest), then a moment for the server.
void Settle() {
  Sync();
  for (int quiet = 0; quiet < 10;) {
    SleepMs(20);
    Sync();
    quiet = view->Idle() ? 0 : quiet + 1;
  }
  SleepMs(30);
  Sync();
}

bool Open(int scale) {
  view = editor::Editor::Create(Machine(), host);
  if (view == nullptr || !view->SetScale(scale)) return false;
  int width = 0, height = 0;
  view->Size(&width, &height);
  const uintptr_t window = MakeParent(width, height);
  if (window == 0 || !view->Attach(window)) return false;
  Settle();
  return true;
}

void Close() {
  editor::Editor::Destroy(view);
  view = nullptr;
  DestroyParent();
}

std::string Run(const std::string& line, bool windows) {
  std::istringstream in(line);
  std::string command, word;
  in >> command;
  if (command == "headless") {
    editor::Editor* e = editor::Editor::Create(Machine(), host);
    const bool had = e != nullptr;
    editor::Editor::Destroy(e);
    return had ? "editor" : "none";
  }
  if (command == "set") {
    int index = 0;
    uint32_t raw = 0;
    in >> index >> raw;
    instance.SetValue(index, raw);
    return "ok";
  }
  if (command == "level") {
    float peak = 0;
    in >> peak;
    level.store(peak, std::memory_order_relaxed);
    return "ok";
  }
  if (command == "events") {
    std::string out = events.empty() ? "none" : events;
    events.clear();
    return out;
  }
  if (command == "cpu") return std::to_string(CpuMs());
  if (const std::string answer = test::RunMachineCommand(command, in, instance); !answer.empty()) return answer;
  if (!windows) return "error: no window system";
  if (command == "open") {
    int scale = 1;
    in >> scale;
    if (!Open(scale)) return "error: no editor";
    int width = 0, height = 0;
    view->Size(&width, &height);
    return "size " + std::to_string(width) + " " + std::to_string(height);
  }
  if (command == "cycle") {
    int count = 0;
    in >> count;
    // Each scale in turn, every fourth a floating window of its own, the LED lit every other time.
    for (int i = 0; i < count; ++i) {
      view = editor::Editor::Create(Machine(), host);
      if (view == nullptr || !view->SetScale(1 + i % 3)) return "error: no editor";
      const bool floating = i % 4 == 3;
      const uintptr_t window = floating ? 0 : MakeParent(320, 200);
      if ((!floating && window == 0) || !view->Attach(window)) return "error: no window";
      level.store(i % 2 ? 0.5f : 0.0f);
      Sync();
      view->Idle();
      if (floating) {
        editor::Editor::Destroy(view);
        view = nullptr;
      } else {
        Close();
      }
    }
    return "ok";
  }
  if (view == nullptr) return "error: no editor open";
  if (command == "close") {
    Close();
    return "ok";
  }
  if (command == "idle") {
    int count = 0, drew = 0;
    in >> count;
    for (int i = 0; i < count; ++i) {
      SleepMs(20);
      Sync();
      drew += view->Idle() ? 1 : 0;
    }
    return std::to_string(drew);
  }
  int width = 0, height = 0;
  view->Size(&width, &height);
  const std::string answer = test::hand::Run(command, in, width, height, [](void*) { Settle(); }, nullptr);
  if (!answer.empty()) return answer;
  return "error: unknown command " + command;
}

}  // namespace

int main() {
  if (!instance.Create(1)) return 1;
  instance.Activate(44100.0);
  const bool windows = Start();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    std::cout << Run(line, windows) << std::endl;
  }
  if (view != nullptr) Close();
  End();
  instance.Destroy();
  return 0;
}

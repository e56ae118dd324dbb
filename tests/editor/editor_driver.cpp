// A host of one machine's editor for the tests: the edition core's instance behind the editor's
// host table, a parent window of its own on the X server of $DISPLAY, and the user's hand through
// XTest. It reads one command a line and answers one line:
//
//   open SCALE | close | cycle N       the editor in a new parent window; N opens and closes
//   shot FILE                          the window's pixels, once settled, as a binary PPM
//   drag X Y DX DY [shift] | click X Y | dclick X Y | wheel X Y NOTCHES [shift]
//   type TEXT | key KEYSYM [shift]     what a user does, at window pixels
//   set INDEX RAW | level PEAK         a change from the host; the level the audio side writes
//   values | events | parse INDEX TEXT the raw values; the gestures since the last call; Parse's raw
//   info | setting INDEX | about       each parameter's "min max default"; a named setting's values;
//                                      whether the machine has an About text
//   idle N                             N idle ticks 20 ms apart: how many drew
//   headless                           whether an editor can be had (DISPLAY unset: "none")
//   cpu                                the processor time the process has taken, in ms
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "editions/common/edition_core.h"
#include "editions/editor/editor.h"

using namespace yorl;

namespace {

edition::Instance instance;
std::atomic<float> level{0};
std::string events;
Display* display = nullptr;
::Window parent = 0;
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

editor::MachineFace Machine() {
  const edition::Edition& e = edition::thisEdition;
  return {edition::thisIdentity.pluginName, e.descriptor, e.quantities, e.settings, e.settingCount,
          edition::AboutText(), editor::thisSkin};
}

// Idle ticks until the editor has drawn nothing for 200 ms (longer than the response waits for the
// values to rest), then a moment for the server.
void Settle() {
  XSync(display, False);
  for (int quiet = 0; quiet < 10;) {
    usleep(20000);
    quiet = view->Idle() ? 0 : quiet + 1;
  }
  usleep(30000);
}

bool Open(int scale) {
  view = editor::Editor::Create(Machine(), host);
  if (view == nullptr || !view->SetScale(scale)) return false;
  int width = 0, height = 0;
  view->Size(&width, &height);
  parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);
  if (!view->Attach(parent)) return false;
  Settle();
  return true;
}

void Close() {
  editor::Editor::Destroy(view);
  view = nullptr;
  XDestroyWindow(display, parent);
  XSync(display, False);
  parent = 0;
}

void MoveTo(int x, int y) {
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, parent, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, 0);
  Settle();
}

void Button(unsigned button, bool press) {
  XTestFakeButtonEvent(display, button, press, 0);
  Settle();
}

void Shift(bool press) {
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), press, 0);
}

void KeySym(::KeySym symbol, bool shift) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  shift = shift || XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
  if (shift) Shift(true);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  if (shift) Shift(false);
  Settle();
}

bool Shot(const std::string& path) {
  Settle();
  int width = 0, height = 0;
  view->Size(&width, &height);
  XImage* image = XGetImage(display, parent, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                    static_cast<unsigned char>(pixel)};
      std::fwrite(rgb, 1, 3, file);
    }
  }
  std::fclose(file);
  XDestroyImage(image);
  return true;
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  std::string word;
  int x = 0, y = 0;
  if (command == "headless") {
    editor::Editor* e = editor::Editor::Create(Machine(), host);
    const bool had = e != nullptr;
    editor::Editor::Destroy(e);
    return had ? "editor" : "none";
  }
  if (display == nullptr) return "error: no display";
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
    for (int i = 0; i < count; ++i) {
      view = editor::Editor::Create(Machine(), host);
      if (view == nullptr || !view->SetScale(1 + i % 3) || !view->Attach(DefaultRootWindow(display))) return "error";
      level.store(i % 2 ? 0.5f : 0.0f);
      view->Idle();
      editor::Editor::Destroy(view);
      view = nullptr;
    }
    return "ok";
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
  if (command == "values") {
    std::string out;
    for (int i = 0; i < edition::ParameterCount(); ++i) {
      if (i > 0) out += ' ';
      out += std::to_string(instance.Value(i));
    }
    return out;
  }
  if (command == "info") {  // each parameter's range and default: "min max default", ";" between
    std::string out;
    for (int i = 0; i < edition::ParameterCount(); ++i) {
      const ParameterDescriptor& p = edition::Parameter(i);
      if (i > 0) out += ';';
      out += std::to_string(p.minValue) + " " + std::to_string(p.maxValue) + " " + std::to_string(p.defaultValue);
    }
    return out;
  }
  if (command == "cpu") {  // the process's processor time so far, in ms
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return std::to_string(ms);
  }
  if (command == "about") return edition::AboutText() != nullptr ? "yes" : "no";
  if (command == "setting") {
    int index = 0;
    in >> index;
    if (index < 0 || index >= edition::thisEdition.settingCount) return "error: no such setting";
    std::string out;
    for (int i = 0; i < edition::ParameterCount(); ++i) {
      if (i > 0) out += ' ';
      out += std::to_string(edition::thisEdition.settings[index].values[i]);
    }
    return out;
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
    uint32_t raw = 0;
    return instance.Parse(index, text.c_str(), &raw) ? std::to_string(raw) : "refused";
  }
  if (view == nullptr) return "error: no editor open";
  if (command == "close") {
    Close();
    return "ok";
  }
  if (command == "shot") {
    in >> word;
    return Shot(word) ? "ok" : "error: no picture";
  }
  if (command == "idle") {
    int count = 0, drew = 0;
    in >> count;
    for (int i = 0; i < count; ++i) {
      usleep(20000);
      drew += view->Idle() ? 1 : 0;
    }
    return std::to_string(drew);
  }
  if (command == "click" || command == "dclick") {
    in >> x >> y;
    MoveTo(x, y);
    for (int i = 0; i < (command == "click" ? 1 : 2); ++i) {
      XTestFakeButtonEvent(display, 1, True, 0);
      XTestFakeButtonEvent(display, 1, False, 0);
    }
    Settle();
    return "ok";
  }
  if (command == "drag") {
    int dx = 0, dy = 0;
    in >> x >> y >> dx >> dy >> word;
    const bool shift = word == "shift";
    MoveTo(x, y);
    if (shift) Shift(true);
    Button(1, true);
    for (int step = 1; step <= 4; ++step) MoveTo(x + dx * step / 4, y + dy * step / 4);
    Button(1, false);
    if (shift) Shift(false);
    Settle();
    return "ok";
  }
  if (command == "wheel") {
    int notches = 0;
    in >> x >> y >> notches >> word;
    MoveTo(x, y);
    if (word == "shift") Shift(true);
    for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
      XTestFakeButtonEvent(display, notches > 0 ? 4 : 5, True, 0);
      XTestFakeButtonEvent(display, notches > 0 ? 4 : 5, False, 0);
    }
    if (word == "shift") Shift(false);
    Settle();
    return "ok";
  }
  if (command == "type") {
    std::string text;
    std::getline(in >> std::ws, text);
    for (const char c : text) {
      char name[2] = {c, 0};
      ::KeySym symbol = c == ' ' ? XK_space : c == '.' ? XK_period : c == '-' ? XK_minus : c == '#' ? XK_numbersign
                      : c == '%' ? XK_percent : XStringToKeysym(name);
      KeySym(symbol, false);
    }
    return "ok";
  }
  if (command == "key") {
    in >> word;
    std::string modifier;
    in >> modifier;
    KeySym(XStringToKeysym(word.c_str()), modifier == "shift");
    return "ok";
  }
  return "error: unknown command " + command;
}

}  // namespace

int main() {
  if (!instance.Create(1)) return 1;
  instance.Activate(44100.0);
  if (std::getenv("DISPLAY") != nullptr) display = XOpenDisplay(nullptr);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    std::cout << Run(line) << std::endl;
  }
  if (view != nullptr) Close();
  if (display != nullptr) XCloseDisplay(display);
  instance.Destroy();
  return 0;
}

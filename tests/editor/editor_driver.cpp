// A host of one machine's editor for the tests: the edition core's instance behind the editor's
// host table, a parent window of its own, and the user's hand: on X11 (the server of $DISPLAY)
// through XTest, on Windows as the window messages a user's input makes. It reads one command a
// line and answers one line:
//
//   open SCALE | close | cycle N       the editor in a new parent window; N opens and closes
//   shot FILE                          the window's pixels, once settled, as a binary PPM
//   drag X Y DX DY [shift] | click X Y | dclick X Y | wheel X Y NOTCHES [shift]
//   type TEXT | key NAME [shift]       what a user does, at window pixels (keys: Return, Escape,
//                                      Up, Down, Left, Right, Tab)
//   set INDEX RAW | level PEAK         a change from the host; the level the audio side writes
//   values | events | parse INDEX TEXT the raw values; the gestures since the last call; Parse's raw
//   info | setting INDEX | about       each parameter's "min max default"; a named setting's values;
//                                      whether the machine has an About text
//   idle N                             N idle ticks 20 ms apart: how many drew
//   headless                           whether an editor can be had (DISPLAY unset: "none")
//   cpu                                the processor time the process has taken, in ms
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "editions/common/edition_core.h"
#include "editions/editor/editor.h"

using namespace yorl;

namespace {

// ---- The window system: a parent window, the user's hand, the window's pixels.

#if defined(_WIN32)

HWND parent = nullptr;

bool PlatformStart() { return true; }
void PlatformEnd() {}
void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

// The messages of this thread, as a host's loop dispatches them.
void Sync() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

uintptr_t MakeParent(int width, int height) {
  static const bool registered = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"YorlEditorTestParent";
    return RegisterClassW(&c) != 0;
  }();
  if (!registered) return 0;
  parent = CreateWindowExW(0, L"YorlEditorTestParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(parent);
  Sync();
  return reinterpret_cast<uintptr_t>(parent);
}

void DestroyParent() {
  DestroyWindow(parent);
  parent = nullptr;
  Sync();
}

// The user's hand as window messages posted to the editor's window, each dispatched by this
// thread's loop (Sync) with the time it was posted; Shift in the messages and in the thread's
// keyboard state. The cursor itself stays where it is: under wine on Xvfb its own moves reach the
// window late, among the test's (the tests of drags are X11's).
int pointerX = 0, pointerY = 0;
bool buttonDown = false, shiftDown = false;

HWND EditorWindow() { return GetWindow(parent, GW_CHILD); }

WPARAM MouseKeys() { return (buttonDown ? MK_LBUTTON : 0) | (shiftDown ? MK_SHIFT : 0); }

void PointerTo(int x, int y) {
  pointerX = x;
  pointerY = y;
  PostMessageW(EditorWindow(), WM_MOUSEMOVE, MouseKeys(), MAKELPARAM(x, y));
}

void PointerButton(int button, bool press) {
  if (button == 1) {
    buttonDown = press;
    PostMessageW(EditorWindow(), press ? WM_LBUTTONDOWN : WM_LBUTTONUP, MouseKeys(), MAKELPARAM(pointerX, pointerY));
  } else if (press) {
    POINT p{pointerX, pointerY};
    ClientToScreen(EditorWindow(), &p);
    const int delta = button == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
    PostMessageW(EditorWindow(), WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), delta), MAKELPARAM(p.x, p.y));
  }
  Sync();
}

void ShiftKey(bool press) {
  shiftDown = press;
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_SHIFT] = keys[VK_LSHIFT] = press ? 0x80 : 0;
  SetKeyboardState(keys);
}

bool NamedKey(const std::string& name, bool shift) {
  const WORD key = name == "Return" ? VK_RETURN : name == "Escape" ? VK_ESCAPE : name == "Up" ? VK_UP
                 : name == "Down" ? VK_DOWN : name == "Left" ? VK_LEFT : name == "Right" ? VK_RIGHT
                 : name == "Tab" ? VK_TAB : 0;
  if (key == 0) return false;
  if (shift) ShiftKey(true);
  PostMessageW(EditorWindow(), WM_KEYDOWN, key, 1);
  Sync();
  PostMessageW(EditorWindow(), WM_KEYUP, key, 1 | 3u << 30);
  Sync();
  if (shift) ShiftKey(false);
  return true;
}

void Character(char c) {
  PostMessageW(EditorWindow(), WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
  Sync();
}

// The editor's window's pixels, as the screen has them, 0x00RRGGBB.
bool Grab(int width, int height, std::vector<uint32_t>& pixels) {
  HWND child = GetWindow(parent, GW_CHILD);
  HDC window = GetDC(child);
  HDC memory = CreateCompatibleDC(window);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const bool grabbed = picture != nullptr;
  if (grabbed) {
    HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* from = static_cast<const uint32_t*>(bits);
    pixels.assign(from, from + static_cast<size_t>(width) * height);
    SelectObject(memory, old);
    DeleteObject(picture);
  }
  DeleteDC(memory);
  ReleaseDC(child, window);
  return grabbed;
}

double CpuMs() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto ms = [](FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e4; };
  return ms(kernel) + ms(user);
}

#else

Display* display = nullptr;
::Window parent = 0;

bool PlatformStart() { return std::getenv("DISPLAY") != nullptr && (display = XOpenDisplay(nullptr)) != nullptr; }
void PlatformEnd() {
  if (display != nullptr) XCloseDisplay(display);
}
void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }
void Sync() { XSync(display, False); }

uintptr_t MakeParent(int width, int height) {
  parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);
  return parent;
}

void DestroyParent() {
  XDestroyWindow(display, parent);
  XSync(display, False);
  parent = 0;
}

void PointerTo(int x, int y) {
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, parent, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, 0);
}

void PointerButton(int button, bool press) { XTestFakeButtonEvent(display, static_cast<unsigned>(button), press, 0); }

void ShiftKey(bool press) { XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), press, 0); }

void Symbol(KeySym symbol, bool shift) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  shift = shift || XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
  if (shift) ShiftKey(true);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  if (shift) ShiftKey(false);
}

bool NamedKey(const std::string& name, bool shift) {
  const KeySym symbol = XStringToKeysym(name.c_str());
  if (symbol == NoSymbol) return false;
  Symbol(symbol, shift);
  return true;
}

void Character(char c) {
  const char name[2] = {c, 0};
  Symbol(c == ' ' ? XK_space : c == '.' ? XK_period : c == '-' ? XK_minus : c == '#' ? XK_numbersign
         : c == '%' ? XK_percent : XStringToKeysym(name), false);
}

bool Grab(int width, int height, std::vector<uint32_t>& pixels) {
  XImage* image = XGetImage(display, parent, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
  }
  XDestroyImage(image);
  return true;
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

#endif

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

editor::MachineFace Machine() {
  const edition::Edition& e = edition::thisEdition;
  return {edition::thisIdentity.pluginName, e.descriptor, e.quantities, e.settings, e.settingCount,
          edition::AboutText(), editor::thisSkin, editor::thisDesigner};
}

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

bool Shot(const std::string& path) {
  Settle();
  int width = 0, height = 0;
  view->Size(&width, &height);
  std::vector<uint32_t> pixels;
  if (!Grab(width, height, pixels)) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  for (const uint32_t pixel : pixels) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                  static_cast<unsigned char>(pixel)};
    std::fwrite(rgb, 1, 3, file);
  }
  std::fclose(file);
  return true;
}

std::string Values() {
  std::string out;
  for (int i = 0; i < edition::ParameterCount(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(instance.Value(i));
  }
  return out;
}

std::string Run(const std::string& line, bool windows) {
  std::istringstream in(line);
  std::string command, word;
  in >> command;
  int x = 0, y = 0;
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
  if (command == "values") return Values();
  if (command == "info") {  // each parameter's range and default: "min max default", ";" between
    std::string out;
    for (int i = 0; i < edition::ParameterCount(); ++i) {
      const ParameterDescriptor& p = edition::Parameter(i);
      if (i > 0) out += ';';
      out += std::to_string(p.minValue) + " " + std::to_string(p.maxValue) + " " + std::to_string(p.defaultValue);
    }
    return out;
  }
  if (command == "cpu") return std::to_string(CpuMs());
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
  if (command == "shot") {
    in >> word;
    return Shot(word) ? "ok" : "error: no picture";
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
  if (command == "click" || command == "dclick") {
    in >> x >> y;
    PointerTo(x, y);
    Settle();
    for (int i = 0; i < (command == "click" ? 1 : 2); ++i) {
      PointerButton(1, true);
      PointerButton(1, false);
    }
    Settle();
    return "ok";
  }
  if (command == "drag") {
    int dx = 0, dy = 0;
    in >> x >> y >> dx >> dy >> word;
    const bool shift = word == "shift";
    PointerTo(x, y);
    Settle();
    if (shift) ShiftKey(true);
    PointerButton(1, true);
    Settle();
    for (int step = 1; step <= 4; ++step) {
      PointerTo(x + dx * step / 4, y + dy * step / 4);
      Settle();
    }
    PointerButton(1, false);
    if (shift) ShiftKey(false);
    Settle();
    return "ok";
  }
  if (command == "wheel") {
    int notches = 0;
    in >> x >> y >> notches >> word;
    PointerTo(x, y);
    Settle();
    if (word == "shift") ShiftKey(true);
    for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
      PointerButton(notches > 0 ? 4 : 5, true);
      PointerButton(notches > 0 ? 4 : 5, false);
    }
    if (word == "shift") ShiftKey(false);
    Settle();
    return "ok";
  }
  if (command == "type") {
    std::string text;
    std::getline(in >> std::ws, text);
    for (const char c : text) {
      Character(c);
      Settle();
    }
    return "ok";
  }
  if (command == "key") {
    std::string modifier;
    in >> word >> modifier;
    if (!NamedKey(word, modifier == "shift")) return "error: unknown key " + word;
    Settle();
    return "ok";
  }
  return "error: unknown command " + command;
}

}  // namespace

int main() {
  if (!instance.Create(1)) return 1;
  instance.Activate(44100.0);
  const bool windows = PlatformStart();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    std::cout << Run(line, windows) << std::endl;
  }
  if (view != nullptr) Close();
  PlatformEnd();
  instance.Destroy();
  return 0;
}

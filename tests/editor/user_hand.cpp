/*
 * Turns the test protocol's text commands into native input and reads back the window's pixels.
 * Two platform halves, chosen by _WIN32, supply the same primitives for pointer, buttons, keys,
 * pixels and waiting, and the command code at the end is written once over them. The primitives
 * share the parent window and, on X11, the display connection as globals. So Start comes first,
 * then MakeParent, then input or Grab, then DestroyParent, with End last. Between steps Run calls
 * back to the host, so that the editor has come to rest before the next input.
 */
#include "tests/editor/user_hand.h"

#include <cstdio>
#include <cstdlib>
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

namespace yorl::test::hand {

#if defined(_WIN32)

HWND parent = nullptr;

bool Start() { return true; }
void End() {}
void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

// The messages of this thread, as a host's loop dispatches them.
void Sync() {
  MSG message;
  // The null window takes in messages for every window of this thread, the editor's included; the
  // loop ends as soon as the queue is empty instead of waiting.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

uintptr_t MakeParent(int width, int height) {
  // A window class can be registered under one name only once per process, while parents come and
  // go, so the static keeps the first result.
  static const bool registered = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"YorlEditorTestParent";
    return RegisterClassW(&c) != 0;
  }();
  if (!registered) return 0;
  // A popup without a border has a client area of exactly width x height.
  parent = CreateWindowExW(0, L"YorlEditorTestParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(parent);
  Sync();
  return reinterpret_cast<uintptr_t>(parent);
}

void DestroyParent() {
  // Child windows still inside are destroyed along with the parent.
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

// Looked up at each use, since the child changes whenever another editor is attached.
HWND EditorWindow() { return GetWindow(parent, GW_CHILD); }

WPARAM MouseKeys() { return (buttonDown ? MK_LBUTTON : 0) | (shiftDown ? MK_SHIFT : 0); }

void PointerTo(int x, int y) {
  pointerX = x;
  pointerY = y;
  PostMessageW(EditorWindow(), WM_MOUSEMOVE, MouseKeys(), MAKELPARAM(x, y));
}

void PointerButton(int button, bool press) {
  if (button == 1) {
    // Set before posting, so that the down message carries MK_LBUTTON and the up message does not.
    buttonDown = press;
    PostMessageW(EditorWindow(), press ? WM_LBUTTONDOWN : WM_LBUTTONUP, MouseKeys(), MAKELPARAM(pointerX, pointerY));
  } else if (press) {
    // Wheel messages carry screen coordinates, unlike the move and button messages, which carry
    // client ones.
    POINT p{pointerX, pointerY};
    ClientToScreen(EditorWindow(), &p);
    // Buttons 4 and 5 are X11's wheel up and down. Only the press posts a message, so a press and
    // release make one notch on both platforms.
    const int delta = button == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
    PostMessageW(EditorWindow(), WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), delta), MAKELPARAM(p.x, p.y));
  }
  Sync();
}

void ShiftKey(bool press) {
  shiftDown = press;
  BYTE keys[256];
  GetKeyboardState(keys);
  // The high bit marks a key as held. Posted messages do not update this table, so code that asks
  // GetKeyState for Shift would miss it otherwise.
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
  // The key-down must be dispatched while Shift is still set in the table, hence before the
  // release below.
  Sync();
  // Repeat count 1, with bits 30 and 31 saying that the key was down and is now going up.
  PostMessageW(EditorWindow(), WM_KEYUP, key, 1 | 3u << 30);
  Sync();
  if (shift) ShiftKey(false);
  return true;
}

void Character(char c) {
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a huge
  // WPARAM.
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
  // A negative height makes the rows run from the top down, the order callers of Grab expect.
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
    // GDI may batch the copy; it has to be finished before the bits are read directly.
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
  // FILETIME counts units of 100 ns, so 250000 of them give 25 ms.
  const auto ms = [](FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e4; };
  return ms(kernel) + ms(user);
}

#else

Display* display = nullptr;
::Window parent = 0;

bool Start() { return std::getenv("DISPLAY") != nullptr && (display = XOpenDisplay(nullptr)) != nullptr; }
void End() {
  if (display != nullptr) XCloseDisplay(display);
}
void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }
// Waits for the server to process all requests sent so far; False keeps the events already queued.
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
  // XTest moves the pointer in root coordinates, so the parent's actual place on the screen is
  // added here.
  XTranslateCoordinates(display, parent, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, 0);
}

void PointerButton(int button, bool press) { XTestFakeButtonEvent(display, static_cast<unsigned>(button), press, 0); }

void ShiftKey(bool press) { XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), press, 0); }

void Symbol(KeySym symbol, bool shift) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  // Shift is added when the key's unshifted symbol is a different one: "A" shares its key with
  // "a", so it needs Shift even if the caller did not ask.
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
  // Letters and digits are their own keysym names, but punctuation has spelled-out names and is
  // mapped by hand.
  const char name[2] = {c, 0};
  Symbol(c == ' ' ? XK_space : c == '.' ? XK_period : c == '-' ? XK_minus : c == '#' ? XK_numbersign
         : c == '%' ? XK_percent : XStringToKeysym(name), false);
}

bool Grab(int width, int height, std::vector<uint32_t>& pixels) {
  // Reading the parent also returns the visible child windows, and so the embedded editor's
  // picture.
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

namespace {

bool Shot(const std::string& path, int width, int height) {
  std::vector<uint32_t> pixels;
  if (!Grab(width, height, pixels)) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  for (const uint32_t pixel : pixels) {
    // The casts keep the low byte: 0x00112233 is written as 11, 22, 33.
    const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                  static_cast<unsigned char>(pixel)};
    std::fwrite(rgb, 1, 3, file);
  }
  std::fclose(file);
  return true;
}

}  // namespace

std::string Run(const std::string& command, std::istringstream& in, int width, int height, Settle settle,
                void* context) {
  const auto Settle = [&] { settle(context); };
  std::string word;
  int x = 0, y = 0;
  if (command == "shot") {
    in >> word;
    Settle();
    return Shot(word, width, height) ? "ok" : "error: no picture";
  }
  if (command == "click" || command == "dclick") {
    in >> x >> y;
    PointerTo(x, y);
    Settle();
    // Nothing settles between the two clicks of a dclick, since a wait could outlast the
    // double-click time.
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
      // Multiplying before dividing makes the last step land exactly: a dx of 10 gives 2, 5, 7,
      // 10.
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
    // The sign picks the button and the magnitude the count: -3 is three notches of button 5, and
    // 0 only moves the pointer.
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
    // Takes the rest of the line, so the text may contain spaces, though leading ones are dropped.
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
  return "";
}

}  // namespace yorl::test::hand

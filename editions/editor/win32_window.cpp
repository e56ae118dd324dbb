// The editor's window on Windows: a child of the host's window (or a top-level one of its own),
// its pixels copied with SetDIBitsToDevice. user32 and gdi32 only. The host's thread runs the
// message loop; the window's procedure feeds the face, and Idle copies what changed.
#include "editions/editor/editor.h"
#include "editions/editor/face.h"

#include <windows.h>
#include <windowsx.h>

#include <cstdint>
#include <cwchar>
#include <new>

namespace yorl::editor {

namespace {

constexpr ULONGLONG FrameMs = 16;  // at most 60 redraws a second
constexpr UINT_PTR OwnTimerId = 1;

// Letters and digits come out as Other here and reach the face through WM_CHAR instead. Windows
// has no separate key code for a backward Tab, so `shift` decides between Tab and BackTab.
Key KeyOf(WPARAM key, bool shift) {
  switch (key) {
    case VK_LEFT: return Key::Left;
    case VK_RIGHT: return Key::Right;
    case VK_UP: return Key::Up;
    case VK_DOWN: return Key::Down;
    case VK_PRIOR: return Key::PageUp;
    case VK_NEXT: return Key::PageDown;
    case VK_HOME: return Key::Home;
    case VK_END: return Key::End;
    case VK_TAB: return shift ? Key::BackTab : Key::Tab;
    case VK_RETURN: return Key::Return;
    case VK_ESCAPE: return Key::Escape;
    case VK_BACK: return Key::BackSpace;
    default: return Key::Other;
  }
}

// A mouse message carries its keys' state; a key's message has the thread's.
unsigned MouseModifiers(WPARAM w) { return (GET_KEYSTATE_WPARAM(w) & MK_SHIFT) != 0 ? ModifierShift : 0; }
unsigned Modifiers() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0 ? ModifierShift : 0; }

// Declared ahead because WindowClass needs its address, while its body needs Editor::State, which
// is defined further down.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);

// Set by the first call of WindowClass. Editor::Create makes that call before any Attach, so
// CreateWindowExW gets the same module the class was registered under.
HMODULE module = nullptr;  // the library (or program) the editor is in

// The window class, one per module, so that two plug-ins of ours in one host keep theirs apart.
const wchar_t* WindowClass() {
  static wchar_t name[64];
  static const bool registered = [] {
    // Finds the module from an address inside it, which gives the library rather than the host's
    // program. The reference count is left alone, so there is no handle to give back.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&WindowProcedure), &module);
    // The module's address makes the name differ between two libraries loaded in one process.
    std::swprintf(name, sizeof name / sizeof name[0], L"YorlEditor%p", static_cast<void*>(module));
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = WindowProcedure;
    c.hInstance = module;
    c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.lpszClassName = name;
    return RegisterClassExW(&c) != 0;
  }();
  return registered ? name : nullptr;
}

}  // namespace

struct Editor::State {
  HWND window = nullptr;
  bool floating = false;
  // Set by WM_CLOSE on a floating window. The window itself lives on until Destroy.
  bool closed = false;
  bool ownTimer = false;  // WM_TIMER calls Idle (RunOwnTimer)
  // The GetTickCount64 time of Idle's last copy. Painting for WM_PAINT does not touch it.
  ULONGLONG lastPut = 0;
  Face face;

  bool Idle();

  // Copies `r` from the face's pixels to the same place in the window, one to one. With a face 400
  // high and `r` at y 10, 20 high, the source row passed is 400 - (10 + 20) = 370.
  void Put(HDC dc, const Rect& r) const {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = face.Width();
    info.bmiHeader.biHeight = -face.Height();  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;            // 0x00RRGGBB is a DIB's blue, green, red, unused
    info.bmiHeader.biCompression = BI_RGB;
    // SetDIBitsToDevice counts its rows from the bottom of the picture, even for a top-down one.
    SetDIBitsToDevice(dc, r.x, r.y, static_cast<DWORD>(r.width), static_cast<DWORD>(r.height), r.x,
                      face.Height() - (r.y + r.height), 0, static_cast<UINT>(face.Height()), face.Pixels(), &info,
                      DIB_RGB_COLORS);
  }
};

namespace {

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* s = reinterpret_cast<Editor::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // CreateWindowExW hands over the State that Attach passed as its last argument. It is kept in
  // the window's user data, where each later message finds it.
  if (message == WM_NCCREATE) {
    s = static_cast<Editor::State*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
  }
  // A top-level window gets some messages, WM_GETMINMAXINFO for one, before WM_NCCREATE, when
  // there is no State yet.
  if (s == nullptr) return DefWindowProcW(window, message, w, l);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the area as painted. Without it Windows would go on sending
      // WM_PAINT.
      HDC dc = BeginPaint(window, &paint);
      const RECT& r = paint.rcPaint;
      s->Put(dc, {r.left, r.top, r.right - r.left, r.bottom - r.top});
      EndPaint(window, &paint);
      return 0;
    }
    case WM_TIMER:
      if (w == OwnTimerId) {
        s->Idle();
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      return 1;  // the face draws every pixel
    case WM_LBUTTONDOWN:
      // A click does not give a child window the keyboard by itself, so it is asked for here.
      SetFocus(window);
      // With the mouse captured, a drag that leaves the window still sends its motion and its
      // release here.
      SetCapture(window);
      s->face.Press(GET_X_LPARAM(l), GET_Y_LPARAM(l), MouseModifiers(w), static_cast<uint32_t>(GetMessageTime()));
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      s->face.Release(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      return 0;
    case WM_MOUSEMOVE:
      s->face.Motion(GET_X_LPARAM(l), GET_Y_LPARAM(l), MouseModifiers(w));
      return 0;
    case WM_MOUSEWHEEL: {
      // The wheel's position is in screen coordinates, unlike the other mouse messages', so it is
      // converted first. One notch is a delta of 120 and becomes 1; -240 becomes -2.
      POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      ScreenToClient(window, &p);
      s->face.Wheel(p.x, p.y, GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA, MouseModifiers(w));
      return 0;
    }
    case WM_GETDLGCODE:
      // Asks a host whose message loop treats the parent as a dialog to leave Tab, the arrows and
      // Return to this window.
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
    case WM_KEYDOWN: {
      const Key key = KeyOf(w, Modifiers() != 0);
      if (key != Key::Other) s->face.KeyDown(key, 0, Modifiers());
      return 0;
    }
    case WM_CHAR:
      // Return, Tab, Escape and BackSpace also produce a WM_CHAR, with codes below 0x20. The range
      // drops them, so the face does not get them twice after WM_KEYDOWN.
      if (w >= 0x20 && w < 0x7f) s->face.KeyDown(Key::Character, static_cast<char>(w), Modifiers());
      return 0;
    case WM_CLOSE:
      // Not passed on, because DefWindowProcW would destroy the window while State still holds its
      // handle. The owner sees Closed and calls Destroy.
      if (s->floating) {
        s->closed = true;
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

// The outer size of a floating window whose inside is the face.
SIZE OuterSize(const Face& face, DWORD style) {
  RECT r{0, 0, face.Width(), face.Height()};
  // Grows the rectangle outwards by the frame and caption, so left and top turn negative and the
  // size has to be taken as a difference.
  AdjustWindowRect(&r, style, FALSE);
  return {r.right - r.left, r.bottom - r.top};
}

// No sizing border and no maximize box: the window's size follows the face's scale alone.
// WS_VISIBLE is absent too, so Attach shows the window itself.
constexpr DWORD FloatingStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

}  // namespace

// Builds the face but no window; Attach makes that. Each failure frees what was made before it and
// returns null.
Editor* Editor::Create(const MachineFace& machine, const EditorHost& host) {
  if (WindowClass() == nullptr) return nullptr;
  auto* state = new (std::nothrow) State;
  if (state == nullptr) return nullptr;
  if (!state->face.Create(machine, host)) {
    delete state;
    return nullptr;
  }
  auto* editor = new (std::nothrow) Editor(state);
  if (editor == nullptr) delete state;
  return editor;
}

void Editor::Destroy(Editor* editor) {
  if (editor == nullptr) return;
  // The window goes before the State, since the window's procedure still reads the State while
  // DestroyWindow sends its last messages.
  if (editor->state_->window != nullptr) DestroyWindow(editor->state_->window);
  delete editor->state_;
  delete editor;
}

// A `parent` of 0 asks for a top-level window. An editor takes one window only, so a second call
// fails.
bool Editor::Attach(uintptr_t parent) {
  State& s = *state_;
  if (s.window != nullptr) return false;
  s.floating = parent == 0;
  const DWORD style = s.floating ? FloatingStyle : WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  const SIZE size = s.floating ? OuterSize(s.face, style) : SIZE{s.face.Width(), s.face.Height()};
  // WindowProcedure already runs during this call, with `&s` from WM_NCCREATE, while s.window is
  // still null.
  s.window = CreateWindowExW(0, WindowClass(), L"", style, s.floating ? CW_USEDEFAULT : 0, s.floating ? CW_USEDEFAULT : 0,
                             size.cx, size.cy, reinterpret_cast<HWND>(parent), nullptr, module, &s);
  if (s.window == nullptr) return false;
  if (s.floating) ShowWindow(s.window, SW_SHOWNORMAL);
  // RunOwnTimer may have been called before there was a window to own the timer.
  if (s.ownTimer) SetTimer(s.window, OwnTimerId, static_cast<UINT>(FrameMs), nullptr);
  return true;
}

bool Editor::Show(bool shown) {
  State& s = *state_;
  if (s.window == nullptr) return false;
  // SW_SHOWNA shows the child without activating it.
  ShowWindow(s.window, shown ? (s.floating ? SW_SHOWNORMAL : SW_SHOWNA) : SW_HIDE);
  return true;
}

bool Editor::RunOwnTimer() {
  State& s = *state_;
  // Before Attach only the flag is set, and Attach starts the timer. Once the flag is set a
  // further call starts nothing.
  if (!s.ownTimer && s.window != nullptr) SetTimer(s.window, OwnTimerId, static_cast<UINT>(FrameMs), nullptr);
  s.ownTimer = true;
  return true;
}

bool Editor::SetScale(int scale) {
  State& s = *state_;
  if (!s.face.SetScale(scale)) return false;
  if (s.window == nullptr) return true;
  // The style is read back from the window so that OuterSize reckons with the frame it really has.
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(s.window, GWL_STYLE));
  const SIZE size = s.floating ? OuterSize(s.face, style) : SIZE{s.face.Width(), s.face.Height()};
  SetWindowPos(s.window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The whole picture has changed, so all of it is painted again through WM_PAINT.
  InvalidateRect(s.window, nullptr, FALSE);
  return true;
}

int Editor::Scale() const { return state_->face.Scale(); }

void Editor::Size(int* width, int* height) const {
  *width = state_->face.Width();
  *height = state_->face.Height();
}

uintptr_t Editor::Window() const { return reinterpret_cast<uintptr_t>(state_->window); }

// Windows delivers events through the thread's message loop, so there is no descriptor to wait on.
int Editor::EventFd() const { return -1; }

bool Editor::Closed() const { return state_->closed; }

bool Editor::Idle() { return state_->Idle(); }

// Refreshes the face on every call but copies at most once per FrameMs. True means that something
// was drawn or that the face is still busy.
bool Editor::State::Idle() {
  State& s = *this;
  if (s.window == nullptr) return false;
  const ULONGLONG now = GetTickCount64();
  s.face.Refresh(now);
  // With lastPut at 1000 and now at 1010 only 10 ms have passed, so the changes are left untaken
  // in the face for a later call.
  if (now - s.lastPut < FrameMs) return s.face.Busy();
  Rect changed[Face::MaxChanged];
  const int count = s.face.TakeChanged(changed);
  if (count == 0) return s.face.Busy();
  HDC dc = GetDC(s.window);
  for (int i = 0; i < count; ++i) s.Put(dc, changed[i]);
  ReleaseDC(s.window, dc);
  s.lastPut = now;
  return true;
}

}  // namespace yorl::editor

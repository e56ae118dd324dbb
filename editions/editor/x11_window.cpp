// The editor's window on X11. libX11 is opened with dlopen when the first editor is created and
// stays loaded; nothing links it, so a plug-in that holds the editor loads where there is no X.
// The editor has its own connection to the server; the host's window is only its parent.
// The face's names before Xlib's macros (None, KeyPress, ...).
#include "editions/editor/editor.h"
#include "editions/editor/face.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <cstdint>
#include <ctime>
#include <new>

namespace yorl::editor {

namespace {

// The few functions of libX11 the window uses; the rest of Xlib's API here are its macros.
struct X11 {
  Display* (*OpenDisplay)(const char*);
  int (*CloseDisplay)(Display*);
  ::Window (*CreateWindow)(Display*, ::Window, int, int, unsigned, unsigned, unsigned, int, unsigned, Visual*,
                           unsigned long, XSetWindowAttributes*);
  int (*DestroyWindow)(Display*, ::Window);
  int (*MapWindow)(Display*, ::Window);
  int (*UnmapWindow)(Display*, ::Window);
  int (*ResizeWindow)(Display*, ::Window, unsigned, unsigned);
  int (*Pending)(Display*);
  int (*NextEvent)(Display*, XEvent*);
  GC (*CreateGC)(Display*, Drawable, unsigned long, XGCValues*);
  int (*FreeGC)(Display*, GC);
  XImage* (*CreateImage)(Display*, Visual*, unsigned, int, int, char*, unsigned, unsigned, int, int);
  int (*PutImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);
  int (*LookupString)(XKeyEvent*, char*, int, KeySym*, XComposeStatus*);
  int (*Flush)(Display*);
  int (*StoreName)(Display*, ::Window, const char*);
  Atom (*InternAtom)(Display*, const char*, Bool);
  Status (*SetWMProtocols)(Display*, ::Window, Atom*, int);
  int (*SetInputFocus)(Display*, ::Window, int, Time);
  void (*SetWMNormalHints)(Display*, ::Window, XSizeHints*);
};

// Stores the symbol's address through `function`, whose type gives the cast its target. A missing
// symbol leaves null there and returns false.
template <class Function>
bool Find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// libX11, loaded on the first call; null when it cannot be had.
const X11* LoadX11() {
  static X11 x{};
  // Runs once per process. A failure is remembered as well, so later calls return null without
  // trying again.
  static const bool loaded = [] {
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return false;
    // The chain stops at the first name that is missing, and LoadX11 then gives null, so a caller
    // never holds a half-filled table.
    return Find(library, "XOpenDisplay", &x.OpenDisplay) && Find(library, "XCloseDisplay", &x.CloseDisplay) &&
           Find(library, "XCreateWindow", &x.CreateWindow) && Find(library, "XDestroyWindow", &x.DestroyWindow) &&
           Find(library, "XMapWindow", &x.MapWindow) &&
           Find(library, "XUnmapWindow", &x.UnmapWindow) && Find(library, "XResizeWindow", &x.ResizeWindow) &&
           Find(library, "XPending", &x.Pending) && Find(library, "XNextEvent", &x.NextEvent) &&
           Find(library, "XCreateGC", &x.CreateGC) && Find(library, "XFreeGC", &x.FreeGC) &&
           Find(library, "XCreateImage", &x.CreateImage) && Find(library, "XPutImage", &x.PutImage) &&
           Find(library, "XLookupString", &x.LookupString) && Find(library, "XFlush", &x.Flush) &&
           Find(library, "XStoreName", &x.StoreName) && Find(library, "XInternAtom", &x.InternAtom) &&
           Find(library, "XSetWMProtocols", &x.SetWMProtocols) && Find(library, "XSetInputFocus", &x.SetInputFocus) &&
           Find(library, "XSetWMNormalHints", &x.SetWMNormalHints);
  }();
  return loaded ? &x : nullptr;
}

// A clock that setting the system's time does not move, so differences between two readings hold.
// 5 s and 250000000 ns give 5250.
uint64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

constexpr uint64_t FrameMs = 16;  // at most 60 redraws a second

// X has separate symbols for the keypad's keys, which map to the same Key here. No shift argument
// is needed, since Shift+Tab usually arrives as its own symbol, XK_ISO_Left_Tab.
Key KeyOf(KeySym symbol) {
  switch (symbol) {
    case XK_Left: case XK_KP_Left: return Key::Left;
    case XK_Right: case XK_KP_Right: return Key::Right;
    case XK_Up: case XK_KP_Up: return Key::Up;
    case XK_Down: case XK_KP_Down: return Key::Down;
    case XK_Page_Up: case XK_KP_Page_Up: return Key::PageUp;
    case XK_Page_Down: case XK_KP_Page_Down: return Key::PageDown;
    case XK_Home: case XK_KP_Home: return Key::Home;
    case XK_End: case XK_KP_End: return Key::End;
    case XK_Tab: return Key::Tab;
    case XK_ISO_Left_Tab: return Key::BackTab;
    case XK_Return: case XK_KP_Enter: return Key::Return;
    case XK_Escape: return Key::Escape;
    case XK_BackSpace: return Key::BackSpace;
    default: return Key::Other;
  }
}

}  // namespace

struct Editor::State {
  const X11* x = nullptr;
  // Opened by Create and closed by Destroy, so an Editor that exists has a connection even before
  // it has a window.
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  // A header around the face's own pixels, not a copy of them. It has to be made again when the
  // face's size changes.
  XImage* image = nullptr;
  // The atom a window manager sends when the user closes the window. Only a floating window asks
  // for it.
  Atom deleteWindow = 0;
  bool closed = false;
  uint64_t lastPut = 0;
  Face face;

  bool MakeImage();
  void FreeImage();
  void Put(const Rect& r);
  void Handle(XEvent& event);
};

// Wraps the face's present buffer in an XImage, dropping the earlier one first. A row takes four
// bytes a pixel with no padding: a width of 600 gives 2400. The const_cast is there for Xlib's
// signature; XPutImage only reads the pixels.
bool Editor::State::MakeImage() {
  FreeImage();
  const int screen = DefaultScreen(display);
  image = x->CreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                         ZPixmap, 0, reinterpret_cast<char*>(const_cast<uint32_t*>(face.Pixels())),
                         static_cast<unsigned>(face.Width()), static_cast<unsigned>(face.Height()), 32, face.Width() * 4);
  if (image == nullptr) return false;
  // The first byte of a 16-bit 1 is 1 on a little-endian machine and 0 on a big-endian one.
  // XCreateImage assumes the server's byte order, which may differ from ours, and XPutImage swaps
  // the bytes when the two disagree.
  const uint16_t probe = 1;
  image->byte_order = *reinterpret_cast<const uint8_t*>(&probe) == 1 ? LSBFirst : MSBFirst;  // our pixels' order
  return true;
}

void Editor::State::FreeImage() {
  if (image == nullptr) return;
  image->data = nullptr;  // the face's buffer, not Xlib's
  // A macro that calls through a function pointer in the image, so it needs no entry in the X11
  // table. It would free `data` too, had that not been cleared.
  XDestroyImage(image);
  image = nullptr;
}

// Source and destination are the same place, as the window shows the face one to one. The request
// waits in Xlib's buffer until a flush.
void Editor::State::Put(const Rect& r) {
  x->PutImage(display, window, gc, image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
}

void Editor::State::Handle(XEvent& event) {
  switch (event.type) {
    case Expose: {
      const XExposeEvent& e = event.xexpose;
      // Answered at once from the image, outside the FrameMs limit, since the server does not keep
      // what was covered.
      Put({e.x, e.y, e.width, e.height});
      break;
    }
    case ButtonPress: {
      const XButtonEvent& b = event.xbutton;
      const unsigned modifiers = (b.state & ShiftMask) != 0 ? ModifierShift : 0;
      // The server does not move the keyboard's focus to a clicked window by itself. The event's
      // own time lets it ignore this request if the focus has been moved more recently.
      x->SetInputFocus(display, window, RevertToParent, b.time);
      // A pressed button grabs the pointer until it is released, so a drag that leaves the window
      // still reports its motion and release with no capture call.
      if (b.button == Button1) face.Press(b.x, b.y, modifiers, static_cast<uint32_t>(b.time));
      // X reports the wheel as buttons: 4 is a notch up, 5 a notch down. Their releases are
      // ignored under ButtonRelease.
      if (b.button == Button4) face.Wheel(b.x, b.y, 1, modifiers);
      if (b.button == Button5) face.Wheel(b.x, b.y, -1, modifiers);
      break;
    }
    case ButtonRelease:
      if (event.xbutton.button == Button1) face.Release(event.xbutton.x, event.xbutton.y);
      break;
    case MotionNotify:
      face.Motion(event.xmotion.x, event.xmotion.y, (event.xmotion.state & ShiftMask) != 0 ? ModifierShift : 0);
      break;
    case KeyPress: {
      char text[8] = {};
      KeySym symbol = 0;
      const int length = x->LookupString(&event.xkey, text, sizeof text - 1, &symbol, nullptr);
      const unsigned modifiers = (event.xkey.state & ShiftMask) != 0 ? ModifierShift : 0;
      const Key key = KeyOf(symbol);
      // Named keys are tried first because some, Return among them, also yield a one-byte text. Of
      // the rest, a control character such as Ctrl+A's 0x01 is dropped; the unsigned cast keeps
      // bytes from 0x80 up from comparing as negative.
      if (key != Key::Other) {
        face.KeyDown(key, 0, modifiers);
      } else if (length == 1 && static_cast<unsigned char>(text[0]) >= ' ') {
        face.KeyDown(Key::Character, text[0], modifiers);
      }
      break;
    }
    case ClientMessage:
      // Only notes the wish. The window and the connection stay until Destroy.
      if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) closed = true;
      break;
    default:
      break;
  }
}

Editor* Editor::Create(const MachineFace& machine, const EditorHost& host) {
  const X11* x = LoadX11();
  if (x == nullptr) return nullptr;
  auto* state = new (std::nothrow) State;
  if (state == nullptr) return nullptr;
  state->x = x;
  // The face comes first, so when either step fails there is no open connection to close. A null
  // name means the display named by the DISPLAY environment variable.
  if (!state->face.Create(machine, host) || (state->display = x->OpenDisplay(nullptr)) == nullptr) {
    delete state;
    return nullptr;
  }
  const int screen = DefaultScreen(state->display);
  const Visual* visual = DefaultVisual(state->display, screen);
  const int depth = DefaultDepth(state->display, screen);
  // The pixel buffer's 0x00RRGGBB is the screen's pixel only on a true-colour screen of 24 bits.
  if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    // From here on a failure has to close the connection as well, since deleting the State does
    // not.
    x->CloseDisplay(state->display);
    delete state;
    return nullptr;
  }
  auto* editor = new (std::nothrow) Editor(state);
  if (editor == nullptr) {
    x->CloseDisplay(state->display);
    delete state;
  }
  return editor;
}

// Releases in the reverse order of making. The image, the graphics context and the window all need
// the connection, so it is closed last, and the State with its face goes after that.
void Editor::Destroy(Editor* editor) {
  if (editor == nullptr) return;
  State* s = editor->state_;
  s->FreeImage();
  if (s->gc != nullptr) s->x->FreeGC(s->display, s->gc);
  if (s->window != 0) s->x->DestroyWindow(s->display, s->window);
  s->x->CloseDisplay(s->display);
  delete s;
  delete editor;
}

bool Editor::Attach(uintptr_t parent) {
  State& s = *state_;
  // One window per editor, as on a second call the first would be lost.
  if (s.window != 0) return false;
  const int screen = DefaultScreen(s.display);
  const bool floating = parent == 0;
  XSetWindowAttributes attributes{};
  // Motion is asked for whether or not a button is down. Input reaches the face only through Idle,
  // which reads these events.
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                          StructureNotifyMask;
  // The border and the colormap are given explicitly because the defaults are copied from the
  // parent. If the host's window has another depth or visual, the server would refuse the window
  // with a BadMatch error.
  attributes.border_pixel = 0;
  attributes.colormap = DefaultColormap(s.display, screen);
  attributes.background_pixmap = None;  // the face draws every pixel; no flash of a background
  s.window = s.x->CreateWindow(s.display, floating ? RootWindow(s.display, screen) : static_cast<::Window>(parent), 0, 0,
                               static_cast<unsigned>(s.face.Width()), static_cast<unsigned>(s.face.Height()), 0,
                               DefaultDepth(s.display, screen), InputOutput, DefaultVisual(s.display, screen),
                               CWEventMask | CWBorderPixel | CWColormap | CWBackPixmap, &attributes);
  if (s.window == 0) return false;
  s.gc = s.x->CreateGC(s.display, s.window, 0, nullptr);
  if (s.gc == nullptr || !s.MakeImage()) return false;
  // A window manager deals only with top-level windows. Without this protocol it would typically
  // end the connection when the user closes the window.
  if (floating) {
    s.deleteWindow = s.x->InternAtom(s.display, "WM_DELETE_WINDOW", False);
    s.x->SetWMProtocols(s.display, s.window, &s.deleteWindow, 1);
  }
  // The scale is the one the face already has, so the image is not made again. The call is for the
  // size hints, which should be in place before the window is mapped.
  SetScale(s.face.Scale());
  s.x->MapWindow(s.display, s.window);
  // Sends the buffered requests now; otherwise they would wait for a later flush or for Idle.
  s.x->Flush(s.display);
  return true;
}

bool Editor::SetScale(int scale) {
  State& s = *state_;
  // Read before the face changes it, to tell below whether the image has to be replaced.
  const int old = s.face.Scale();
  if (!s.face.SetScale(scale)) return false;
  if (s.window == 0) return true;
  // The old image still describes the face's former buffer and size.
  if (scale != old && !s.MakeImage()) return false;
  XSizeHints hints{};
  // Equal minimum and maximum sizes tell the window manager that the user may not resize the
  // window.
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = s.face.Width();
  hints.min_height = hints.max_height = s.face.Height();
  s.x->SetWMNormalHints(s.display, s.window, &hints);
  // The window keeps X's default bit gravity, which discards its contents on a change of size. The
  // server then sends an Expose, and Handle repaints.
  s.x->ResizeWindow(s.display, s.window, static_cast<unsigned>(s.face.Width()), static_cast<unsigned>(s.face.Height()));
  s.x->Flush(s.display);
  return true;
}

int Editor::Scale() const { return state_->face.Scale(); }

void Editor::Size(int* width, int* height) const {
  *width = state_->face.Width();
  *height = state_->face.Height();
}

uintptr_t Editor::Window() const { return state_->window; }

// The connection's socket. A host can wait until it is readable and then call Idle to handle the
// events.
int Editor::EventFd() const { return ConnectionNumber(state_->display); }

bool Editor::Closed() const { return state_->closed; }

bool Editor::Show(bool shown) {
  State& s = *state_;
  if (s.window == 0) return false;
  if (shown) {
    s.x->MapWindow(s.display, s.window);
  } else {
    s.x->UnmapWindow(s.display, s.window);
  }
  s.x->Flush(s.display);
  return true;
}

// Tells the caller that there is no timer here, so it has to call Idle itself.
bool Editor::RunOwnTimer() { return false; }

// Handles the waiting events first, then refreshes the face, then copies what changed, so input
// can show in the same call. True means that something was drawn or that the face is still busy.
bool Editor::Idle() {
  State& s = *state_;
  if (s.window == 0) return false;
  bool drew = false;
  // XNextEvent blocks on an empty queue, so it is called only while XPending counts an event.
  while (s.x->Pending(s.display) > 0) {
    XEvent event;
    s.x->NextEvent(s.display, &event);
    drew = drew || event.type == Expose;
    s.Handle(event);
  }
  const uint64_t now = NowMs();
  s.face.Refresh(now);
  // Within 16 ms of the last copy TakeChanged is not called, so the changes stay with the face
  // until a later call.
  if (now - s.lastPut >= FrameMs) {
    Rect changed[Face::MaxChanged];
    const int count = s.face.TakeChanged(changed);
    for (int i = 0; i < count; ++i) s.Put(changed[i]);
    if (count > 0) {
      s.lastPut = now;
      drew = true;
    }
  }
  // An Expose handled above has queued its Put too, so it counts as drawing and is flushed here
  // even when no changed area was copied.
  if (drew) s.x->Flush(s.display);
  return drew || s.face.Busy();
}

}  // namespace yorl::editor

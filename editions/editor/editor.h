// A machine's editor for the DAW editions: its face (the skin's picture at a whole scale, the LED,
// the name), a control for every parameter with the machine's own text and its quantity, the named
// settings in a menu and the About text, in a window of its own or embedded in the host's.
//
// The editor draws in software into a pixel buffer of its own. On Linux it loads libX11 only when
// an editor is created (a plug-in that links it still loads where no X server or library exists),
// and fails cleanly there: Create returns null.
//
// Threads. Everything here is [main-thread] (the host's UI thread), except the level, which the
// audio thread writes as one lock-free value. The editor changes parameters only through the host
// (EditorHost's begin, perform, end) and reads what it shows through it; it never touches the
// machines, so nothing on the audio thread waits, locks or allocates because an editor is open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame/machine_descriptor.h"
#include "frame/named_setting.h"
#include "frame/parameter_quantity.h"

namespace yorl::editor {

// The machine's four skin resources, as its files hold them: the face and the LED as BMP files,
// the LED's position (x, y: one byte each, in face pixels) and the text colour (r, g, b).
struct SkinResources {
  const uint8_t* face;
  size_t faceSize;
  const uint8_t* led;
  size_t ledSize;
  const uint8_t* ledPosition;
  size_t ledPositionSize;
  const uint8_t* textColor;
  size_t textColorSize;
};

// A machine's designer, when it has one: a type and a few values of the editor's own (not
// parameters) from which it makes every parameter's raw value at once. Constant data that
// outlives the editor; its functions are [main-thread], and a design may take a few milliseconds.
inline constexpr int MaxDesignFields = 4;

struct EditorDesignField {
  const char* name;      // what the row shows: "frequency"
  double initial;        // where it starts, and what a double-click gives
  double minimum, maximum;  // what a drag and the wheel reach (typing may go beyond)
  bool logarithmic;      // a drag and the wheel move it by ratios (a frequency, a Q), else by steps
  double step;           // a wheel notch or an arrow: the ratio when logarithmic, else the amount
};

struct EditorDesigner {
  const char* const* types;  // the type menu's entries
  int typeCount;
  const EditorDesignField* fields;  // at most MaxDesignFields
  int fieldCount;
  // `value` of field `field` as its row shows it, zero-terminated within `size`.
  void (*text)(int field, double value, char* text, size_t size);
  // Typed text of field `field` to its value, by the designer's own reader; false: refused.
  bool (*read)(int field, const char* text, double sampleRate, double* value);
  // The design of type `type` at the fields' `values` (one per field): every parameter's raw value
  // into `raw`, and what it realises (the values, the deviation) into `said`, zero-terminated
  // within `size`. False when it is refused: `said` says why and `raw` is left alone.
  bool (*design)(int type, const double* values, double sampleRate, uint32_t* raw, char* said, size_t size);
};

// What the editor shows of one machine; constant data that outlives the editor.
struct MachineFace {
  const char* name;                       // what the face shows: "Yorl Tavrin"
  const MachineDescriptor* descriptor;    // the parameters: names, ranges, defaults
  const ParameterQuantity* quantities;    // one per parameter, or null
  const NamedSetting* settings;           // the menu's entries
  int settingCount;
  const char* aboutText;                  // the About command's text, or null when it has none
  SkinResources skin;
  const EditorDesigner* designer = nullptr;  // the machine's designer, or null when it has none
};

// What the adapter gives the editor: its way to the host and to the edition core.
struct EditorHost {
  void* context;  // passed first to every function
  // A gesture on one parameter: begin, then one or more performs, then end. The host records it.
  void (*beginEdit)(void* context, int index);
  void (*performEdit)(void* context, int index, uint32_t raw);
  void (*endEdit)(void* context, int index);
  // The current raw value, as the host has it (automation, presets, state loads move it).
  uint32_t (*value)(void* context, int index);
  // The machine's text for `raw`, zero-terminated within `size`; typed text to a raw value (false:
  // refused). The edition core's Text and Parse.
  void (*text)(void* context, int index, uint32_t raw, char* text, size_t size);
  bool (*parse)(void* context, int index, const char* text, uint32_t* raw);
  // The sample rate the quantities in samples are shown at.
  double (*sampleRate)(void* context);
  // The largest magnitude of the machine's output in its last block, written by the audio thread
  // (a relaxed store); null when the host has none. The LED is lit while it is above -60 dBFS.
  const std::atomic<float>* level;
};

// The skin of the machine a library is built from (yorl_add_editor_sources, in its build), and its
// designer, or null when the machine has none.
extern const SkinResources thisSkin;
extern const EditorDesigner* const thisDesigner;

inline constexpr int MaxScale = 3;

class Editor {
 public:
  // A new editor, its window not yet made; null when the skin cannot be read or no display can be
  // had (no X library, no server). Destroy ends it.
  static Editor* Create(const MachineFace& machine, const EditorHost& host);
  static void Destroy(Editor* editor);

  // The window, embedded in `parent` (an X11 Window, an HWND), or floating when `parent` is 0.
  // Once per editor; false when the window cannot be made.
  bool Attach(uintptr_t parent);
  // A whole scale, 1..MaxScale: each skin pixel a scale x scale block. False outside that.
  bool SetScale(int scale);
  int Scale() const;
  // The window's size in pixels at the current scale.
  void Size(int* width, int* height) const;
  // The window once attached (an X11 Window, an HWND), for a host that embeds it by its id (LV2's
  // UI widget); 0 before.
  uintptr_t Window() const;
  // The file descriptor to watch for the window's events (a host's run loop), or -1.
  int EventFd() const;
  // Takes the window's events, reads the host's values and the level, and redraws what changed,
  // at most 60 times a second. Call it from a timer (~60 Hz) or when EventFd is readable. True when
  // it drew anything or has more to draw (a response being measured, a few milliseconds a call).
  bool Idle();
  // Whether a floating window was closed by its user.
  bool Closed() const;
  // Shows or hides the window once attached (Attach shows it). False before Attach.
  bool Show(bool shown);
  // Has the window call Idle itself about 60 times a second, for a host that offers no timer,
  // where the window system brings timers through the host's own message loop (Win32's WM_TIMER);
  // false where it has no such thing (X11: the editor's connection is its own, which no loop of
  // the host's reads). Before or after Attach.
  bool RunOwnTimer();

  struct State;  // the face and the window system's part, the backend's own

 private:
  explicit Editor(State* state) : state_(state) {}
  State* state_;
};

}  // namespace yorl::editor

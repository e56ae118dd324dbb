// The editor's face without a window system: what it draws into its pixel buffer, where, and what
// a pointer or a key does to it. The backends (x11_window.cpp) feed it events and copy the
// rectangles it marks changed to the screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "editions/editor/editor.h"
#include "editions/editor/canvas.h"
#include "editions/editor/pictures.h"
#include "editions/editor/plot.h"

namespace yorl::editor {

// Keys, as the backends translate them.
enum class Key { Other, Left, Right, Up, Down, PageUp, PageDown, Home, End, Tab, BackTab, Return, Escape, BackSpace, Character };

inline constexpr unsigned ModifierShift = 1;

// The layout at scale 1, in pixels; every part is scaled by the editor's scale.
namespace layout {
inline constexpr int Width = 320;
inline constexpr int FaceWidth = 100, FaceHeight = 50;
inline constexpr int RowTop = 56, RowHeight = 16;
inline constexpr int NameX = 4, BoxX = 80, BoxWidth = 96, QuantityX = 182;
inline constexpr int MinimumRows = 5;  // the room the menu and the About text take at least
inline constexpr int PlotHeight = 110;
inline constexpr Rect SettingsButton{108, 6, 96, 14};
inline constexpr Rect AboutButton{108, 26, 96, 14};
// A machine's designer, between the rows and the response: a row with its type and its Design
// button, a row per field, then what the last design said.
inline constexpr int DesignButtonX = QuantityX, DesignButtonWidth = 60;
inline constexpr int SaidLines = 8;
}  // namespace layout

class Face {
 public:
  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face();

  // False when the skin's resources cannot be read.
  bool Create(const MachineFace& machine, const EditorHost& host);
  // Reallocates the pixel buffer at `scale` and marks everything changed. False outside 1..MaxScale.
  bool SetScale(int scale);
  int Scale() const { return scale_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // 0x00RRGGBB, Width() pixels a row.
  const uint32_t* Pixels() const { return pixels_; }

  // Reads the host's values and the level, and draws what they changed into the buffer; the
  // response once the values have rested a moment (`now` in milliseconds), measured a few
  // milliseconds at a time over the calls that follow.
  void Refresh(uint64_t now);
  // Whether a later Refresh has more to draw: a response being measured, or waiting for the values
  // to rest (not for a drag to end).
  bool Busy() const { return plotStale_ ? dragging_ < 0 : plot_.Busy(); }
  // The rectangles drawn since the last call, each to be copied to the screen; the count.
  static constexpr int MaxChanged = 8;
  int TakeChanged(Rect (&out)[MaxChanged]);

  // Pointer and keys, in window pixels. `time` in milliseconds (for double-clicks).
  void Press(int x, int y, unsigned modifiers, uint32_t time);
  void Motion(int x, int y, unsigned modifiers);
  void Release(int x, int y);
  void Wheel(int x, int y, int notches, unsigned modifiers);
  void KeyDown(Key key, char character, unsigned modifiers);

 private:
  enum class Overlay { Closed, Settings, About, Types };
  int ParameterCount() const { return machine_.descriptor->parameterCount; }
  // The controls: the parameters' rows, then the designer's fields'.
  int FieldCount() const { return machine_.designer != nullptr ? machine_.designer->fieldCount : 0; }
  int ControlCount() const { return ParameterCount() + FieldCount(); }
  bool IsField(int index) const { return index >= ParameterCount(); }
  const EditorDesignField& Field(int index) const { return machine_.designer->fields[index - ParameterCount()]; }
  const ParameterDescriptor& Parameter(int index) const { return *machine_.descriptor->parameters[index]; }
  Rect Scaled(Rect r) const { return {r.x * scale_, r.y * scale_, r.width * scale_, r.height * scale_}; }
  Rect RowRect(int index) const;
  Rect BoxRect(int index) const;
  Rect OverlayRect() const;
  Rect PlotRect() const;
  int DesignTop() const { return layout::RowTop + Rows() * layout::RowHeight + 4; }  // scale 1
  int DesignHeight() const;  // scale 1; 0 without a designer
  Rect DesignRect() const;
  Rect TypeBoxRect() const;
  Rect DesignButtonRect() const;
  Rect SaidRect() const;
  bool ShowsImpulse() const;
  int Rows() const { return ParameterCount() > layout::MinimumRows ? ParameterCount() : layout::MinimumRows; }
  int RowAt(int x, int y, bool boxOnly) const;

  void Mark(Rect r);
  void DrawAll();
  void DrawFace();
  void DrawButtons();
  void DrawRow(int index);
  // A row's name and its box: while typed into, the text and the caret; else the bar, `filled`
  // pixels of the box, and `text`; the focus frame.
  void DrawNameAndBox(int index, const char* name, int top, int filled, const char* text);
  void DrawOverlay();
  void DrawDesigner();
  void DrawField(int index);
  void DrawSaid();
  void DrawWrapped(Rect area, int x, int top, const char* text, uint32_t colour, int lines);
  void ReadTexts(int index);

  // A gesture of the editor's own: begin once, perform on each change, end.
  void Begin(int index);
  void Perform(int index, uint32_t raw);
  void End();
  void Edit(int index, uint32_t raw);  // one whole gesture
  void Show(int index, uint32_t raw);
  void EditAll(const uint32_t* raw);  // every parameter, each a gesture of its own, in order
  // A designer's field moved by `count` steps (tenths of a step when fine), held to its range.
  double Moved(int index, double from, double count, bool fine) const;
  void SetField(int index, double value);
  void Design();
  uint32_t Clamp(int index, int64_t raw) const;
  uint32_t Step(int index, bool fine) const;
  void SetFocus(int index);
  void StartTyping(int index);
  void StopTyping();
  void CommitTyping();
  void OpenOverlay(Overlay overlay);

  MachineFace machine_{};
  EditorHost host_{};
  Picture skin_{}, led_{};
  int ledX_ = 0, ledY_ = 0;
  uint32_t textColour_ = 0xffffff;
  int scale_ = 0, width_ = 0, height_ = 0;
  uint32_t* pixels_ = nullptr;
  Canvas canvas_{};

  static constexpr int TextSize = 64;
  uint32_t values_[NamedSettingMaxValues] = {};
  uint32_t drawnValues_[NamedSettingMaxValues] = {};
  bool stale_ = false;
  char texts_[NamedSettingMaxValues][TextSize] = {};
  char quantities_[NamedSettingMaxValues][TextSize] = {};
  double sampleRate_ = 0;
  bool lit_ = false;

  Rect changed_[MaxChanged];
  int changedCount_ = 0;

  int focus_ = -1;
  int editing_ = -1;                    // the parameter in a gesture of ours
  int dragging_ = -1, dragX_ = 0, dragY_ = 0;
  bool dragMoved_ = false;
  unsigned dragModifiers_ = 0;
  uint32_t dragStart_ = 0;
  double dragStartValue_ = 0;  // a designer's field's
  int lastPressRow_ = -1;
  uint32_t lastPressTime_ = 0;
  int typing_ = -1;
  char typed_[32] = {};
  bool refused_ = false;
  Overlay overlay_ = Overlay::Closed;

  int designType_ = 0;
  double designValues_[MaxDesignFields] = {};
  static constexpr int SaidSize = 512;
  char said_[SaidSize] = {};
  bool saidRefused_ = false;

  ResponsePlot plot_;
  bool plotStale_ = true;
  uint64_t plotChangedAt_ = 0;
};

}  // namespace yorl::editor

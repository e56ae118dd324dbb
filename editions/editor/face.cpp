/*
 * Draws the editor's face into one pixel buffer and turns pointer, wheel and key input into edits.
 * A parameter edit goes to the host as a begin, perform, end gesture and is shown at once; the
 * next Refresh reads the host's value back, and that one wins. A designer's fields are values kept
 * here, numbered after the parameters, and reach the host only when Design makes raw values from
 * them. Drawing notes what it touched through Mark, and TakeChanged hands those rectangles over.
 * Create comes first, since the rest relies on the machine, host and buffer it sets up.
 */
#include "editions/editor/face.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace yorl::editor {

namespace {

constexpr uint32_t Background = 0x1c1c1c, BoxColour = 0x303030, BarColour = 0x24506c, FocusColour = 0xd8d8d8;
constexpr uint32_t TypingColour = 0x484848, RefusedColour = 0x6a2020, TextColour = 0xe8e8e8, DimColour = 0x989898;
constexpr uint32_t OverlayColour = 0x262626, ButtonColour = 0x383838, RefusedTextColour = 0xd07070;
constexpr uint32_t DoubleClickMs = 400;
constexpr float LitLevel = 0.001f;  // -60 dBFS
constexpr uint64_t PlotRestMs = 150;  // the response is measured once the values rest this long

// What a raw value means, in the units the machine's texts do not show (as the page shows it).
void QuantityText(const ParameterQuantity* q, uint32_t raw, double sampleRate, char* out, size_t size) {
  out[0] = '\0';
  if (q == nullptr) return;
  const double value = QuantityOfRaw(*q, raw);
  if (q->kind == QuantityKind::DelaySamples) {
    // 480 samples at 48000 Hz read "480 smp = 10.00 ms".
    std::snprintf(out, size, "%.0f smp = %.2f ms", value, 1000 * value / sampleRate);
  } else if (q->kind == QuantityKind::Gain) {
    const bool perBounce = q->meaning != nullptr && std::strstr(q->meaning, "bounce") != nullptr;
    // Zero has no logarithm, so it is written as -inf; a gain of 0.5 reads "-6.02 dB".
    if (value > 0) {
      std::snprintf(out, size, "%.2f dB%s", 20 * std::log10(value), perBounce ? " per bounce" : "");
    } else {
      std::snprintf(out, size, "-inf dB%s", perBounce ? " per bounce" : "");
    }
  }
}

}  // namespace

Face::~Face() {
  delete[] pixels_;
  FreePicture(&skin_);
  FreePicture(&led_);
}

bool Face::Create(const MachineFace& machine, const EditorHost& host) {
  // Design and Press keep one raw value per parameter in arrays of NamedSettingMaxValues, so a
  // machine with more parameters is refused here.
  if (machine.descriptor == nullptr || machine.descriptor->parameterCount > NamedSettingMaxValues) return false;
  // designValues_ is filled up to fieldCount, and DrawDesigner reads the name of the chosen type,
  // so there must be at least one type.
  if (machine.designer != nullptr && (machine.designer->fieldCount > MaxDesignFields || machine.designer->typeCount < 1)) {
    return false;
  }
  if (EditorFont() == nullptr || !plot_.Create()) return false;
  const SkinResources& s = machine.skin;
  // A picture already read when a later check fails is freed by the destructor.
  if (!ReadBmp(s.face, s.faceSize, &skin_) || !ReadBmp(s.led, s.ledSize, &led_)) return false;
  if (skin_.width != layout::FaceWidth || skin_.height != layout::FaceHeight) return false;
  if (s.ledPositionSize < 2 || s.textColorSize < 3) return false;
  ledX_ = s.ledPosition[0];
  ledY_ = s.ledPosition[1];
  textColour_ = static_cast<uint32_t>(s.textColor[0]) << 16 | s.textColor[1] << 8 | s.textColor[2];
  machine_ = machine;
  host_ = host;
  // Values and texts are read before SetScale, whose DrawAll already shows them.
  for (int i = 0; i < ParameterCount(); ++i) {
    values_[i] = host_.value(host_.context, i);
    ReadTexts(i);
  }
  for (int i = 0; i < FieldCount(); ++i) designValues_[i] = machine.designer->fields[i].initial;
  return SetScale(1);
}

bool Face::SetScale(int scale) {
  if (scale < 1 || scale > MaxScale) return false;
  if (scale == scale_) return true;
  const int width = layout::Width * scale;
  const int height = (DesignTop() + DesignHeight() + layout::PlotHeight) * scale;
  // The new buffer is had before the old one goes, so a failed allocation leaves the face drawn at
  // its old scale.
  auto* pixels = new (std::nothrow) uint32_t[static_cast<size_t>(width) * height];
  if (pixels == nullptr) return false;
  delete[] pixels_;
  pixels_ = pixels;
  scale_ = scale;
  width_ = width;
  height_ = height;
  // The canvas only views the buffer and must be renewed together with it, or drawing would go to
  // freed memory.
  canvas_ = {pixels_, width_, height_, scale_};
  changedCount_ = 0;
  DrawAll();
  return true;
}

// ---- Layout.

// A parameter's row, or a designer's field's below the designer's first row.
Rect Face::RowRect(int index) const {
  // With 8 parameters, index 8 is the first field and lies one row below DesignTop, because the
  // designer's first row holds the type and the Design button.
  const int top = IsField(index) ? DesignTop() + (1 + index - ParameterCount()) * layout::RowHeight
                                 : layout::RowTop + index * layout::RowHeight;
  return Scaled({0, top, layout::Width, layout::RowHeight});
}

Rect Face::BoxRect(int index) const {
  const Rect row = RowRect(index);
  return {layout::BoxX * scale_, row.y + scale_, layout::BoxWidth * scale_, row.height - 2 * scale_};
}

int Face::DesignHeight() const {
  // Without a designer the height is 0, so the plot follows directly at DesignTop.
  if (machine_.designer == nullptr) return 0;
  return (1 + FieldCount()) * layout::RowHeight + 2 + layout::SaidLines * LineHeight + 4;
}

Rect Face::DesignRect() const { return Scaled({0, DesignTop(), layout::Width, DesignHeight()}); }

Rect Face::TypeBoxRect() const {
  return Scaled({layout::BoxX, DesignTop() + 1, layout::BoxWidth, layout::RowHeight - 2});
}

Rect Face::DesignButtonRect() const {
  return Scaled({layout::DesignButtonX, DesignTop() + 1, layout::DesignButtonWidth, layout::RowHeight - 2});
}

Rect Face::SaidRect() const {
  return Scaled({0, DesignTop() + (1 + FieldCount()) * layout::RowHeight + 2, layout::Width,
                 layout::SaidLines * LineHeight + 4});
}

// The type menu over the designer; the named settings and the About text over the rows.
Rect Face::OverlayRect() const {
  if (overlay_ == Overlay::Types) return DesignRect();
  return Scaled({0, layout::RowTop - 2, layout::Width, Rows() * layout::RowHeight + 4});
}

// A machine with a delay among its quantities shows its train of taps; any other its magnitude.
bool Face::ShowsImpulse() const {
  // The null test stands in the loop's condition, so a machine without quantities falls through to
  // false.
  for (int i = 0; machine_.quantities != nullptr && i < ParameterCount(); ++i) {
    if (machine_.quantities[i].kind == QuantityKind::DelaySamples) return true;
  }
  return false;
}

Rect Face::PlotRect() const { return Scaled({0, DesignTop() + DesignHeight(), layout::Width, layout::PlotHeight}); }

// Covers parameters and designer fields alike; -1 when the point is in no row, or in no box with
// `boxOnly`.
int Face::RowAt(int x, int y, bool boxOnly) const {
  for (int i = 0; i < ControlCount(); ++i) {
    if ((boxOnly ? BoxRect(i) : RowRect(i)).Contains(x, y)) return i;
  }
  return -1;
}

// ---- Drawing.

void Face::Mark(Rect r) {
  r = Intersect(r, {0, 0, width_, height_});
  if (r.Empty()) return;
  for (int i = 0; i < changedCount_; ++i) {
    // A size of 0 counts too, so rectangles that only share an edge are joined: {0, 0, 10, 10} and
    // {10, 0, 5, 10} become {0, 0, 15, 10}. Only the first match is widened, so entries may come
    // to overlap.
    if (Intersect(changed_[i], r).width >= 0 && Intersect(changed_[i], r).height >= 0) {
      changed_[i] = Union(changed_[i], r);
      return;
    }
  }
  // A full list shrinks to one rectangle around everything: more pixels to copy, but no change is
  // lost.
  if (changedCount_ == MaxChanged) {
    for (int i = 1; i < changedCount_; ++i) changed_[0] = Union(changed_[0], changed_[i]);
    changedCount_ = 1;
    changed_[0] = Union(changed_[0], r);
    return;
  }
  changed_[changedCount_++] = r;
}

// Taking the rectangles empties the list, so the caller must put each of them on the screen or
// that change stays unseen.
int Face::TakeChanged(Rect (&out)[MaxChanged]) {
  const int count = changedCount_;
  for (int i = 0; i < count; ++i) out[i] = changed_[i];
  changedCount_ = 0;
  return count;
}

void Face::DrawAll() {
  canvas_.Fill({0, 0, width_, height_}, Background);
  DrawFace();
  DrawButtons();
  for (int i = 0; i < ParameterCount(); ++i) DrawRow(i);
  DrawDesigner();
  // Last, since the overlay lies over what was drawn before it.
  DrawOverlay();
  // The background fill wiped the plot, so it has to be measured again. A change time of 0 lets
  // Refresh start it without waiting for the values to rest, once its clock is past PlotRestMs.
  plotStale_ = true;
  plotChangedAt_ = 0;
  // The pieces marked on the way are dropped for one rectangle over the whole window.
  changedCount_ = 0;
  Mark({0, 0, width_, height_});
}

// The skin pixel for pixel, each a scale x scale block; the LED picture over it while lit; the
// name centred where the page puts it (10% from the left, 76% wide, from 18% to 78% of the height).
void Face::DrawFace() {
  for (int y = 0; y < skin_.height; ++y) {
    for (int x = 0; x < skin_.width; ++x) {
      uint32_t colour = skin_.pixels[y * skin_.width + x];
      if (lit_ && x >= ledX_ && y >= ledY_ && x - ledX_ < led_.width && y - ledY_ < led_.height) {
        colour = led_.pixels[(y - ledY_) * led_.width + (x - ledX_)];
      }
      canvas_.Fill({x * scale_, y * scale_, scale_, scale_}, colour);
    }
  }
  const int length = static_cast<int>(std::strlen(machine_.name)) * GlyphAdvance;
  const Rect box{10, 9, 76, 30};
  // A name of 11 characters is 66 wide and starts at 10 + (76 - 66) / 2 = 15; the height gives 9 +
  // (30 - 12) / 2 = 18.
  canvas_.Text(box.x + (box.width - length) / 2, box.y + (box.height - LineHeight) / 2, machine_.name, textColour_,
       Scaled({0, 0, layout::FaceWidth, layout::FaceHeight}));
  Mark(Scaled({0, 0, layout::FaceWidth, layout::FaceHeight}));
}

void Face::DrawButtons() {
  const auto button = [this](Rect r, const char* label, bool open) {
    const Rect s = Scaled(r);
    canvas_.Fill(s, open ? FocusColour : ButtonColour);
    canvas_.Text(r.x + 4, r.y + 1, label, open ? Background : TextColour, s);
    Mark(s);
  };
  if (machine_.settingCount > 0) button(layout::SettingsButton, "Settings", overlay_ == Overlay::Settings);
  if (machine_.aboutText != nullptr) button(layout::AboutButton, "About", overlay_ == Overlay::About);
}

void Face::DrawRow(int index) {
  if (IsField(index)) {
    DrawField(index);
    return;
  }
  const Rect row = RowRect(index), box = BoxRect(index);
  const ParameterDescriptor& p = Parameter(index);
  // Remembers which value the pixels show, so that Refresh can tell whether the row must be drawn
  // again.
  drawnValues_[index] = values_[index];
  const int top = layout::RowTop + index * layout::RowHeight + 2;
  const int64_t range = static_cast<int64_t>(p.maxValue) - p.minValue;
  // In 64 bits, because a 32-bit range times the box's width would overflow. With 0..65535 and a
  // box of 100 pixels, 32768 fills 50; a range of 0 leaves the bar empty.
  const int64_t filled = range > 0 ? (static_cast<int64_t>(values_[index]) - p.minValue) * box.width / range : 0;
  DrawNameAndBox(index, p.name, top, static_cast<int>(filled), texts_[index]);
  canvas_.Text(layout::QuantityX, top, quantities_[index], DimColour, row);
  Mark(row);
  // The row has just painted over an open overlay, so that is put back on top.
  if (overlay_ != Overlay::Closed) DrawOverlay();
}

// Shared by parameters and fields. `top` is in scale-1 pixels and `filled` in window pixels; while
// the row is being typed in, both the bar and `text` give way to the typed text.
void Face::DrawNameAndBox(int index, const char* name, int top, int filled, const char* text) {
  const Rect row = RowRect(index), box = BoxRect(index);
  canvas_.Fill(row, Background);
  canvas_.Text(layout::NameX, top, name, index == focus_ ? TextColour : DimColour,
               Scaled({0, row.y / scale_, layout::BoxX - 2, layout::RowHeight}));
  if (typing_ == index) {
    canvas_.Fill(box, refused_ ? RefusedColour : TypingColour);
    const int width = canvas_.Text(layout::BoxX + 3, top, typed_, TextColour, box);
    canvas_.Fill(Scaled({layout::BoxX + 3 + width, top + 10, GlyphAdvance, 1}), TextColour);  // the caret
  } else {
    canvas_.Fill(box, BoxColour);
    canvas_.Fill({box.x, box.y, filled, box.height}, BarColour);
    canvas_.Text(layout::BoxX + 3, top, text, TextColour, box);
  }
  if (index == focus_) canvas_.Frame(box, FocusColour);
}

void Face::DrawOverlay() {
  if (overlay_ == Overlay::Closed) return;
  const Rect area = OverlayRect();
  canvas_.Fill(area, OverlayColour);
  canvas_.Frame(area, DimColour);
  // Press finds the entry under the pointer from the same offset of 3 and the same LineHeight, so
  // these must change together.
  const int x = 6, top = area.y / scale_ + 3;
  if (overlay_ == Overlay::Settings) {
    for (int i = 0; i < machine_.settingCount; ++i) {
      const NamedSetting& s = machine_.settings[i];
      const int y = top + i * LineHeight;
      const int width = canvas_.Text(x, y, s.name, TextColour, area);
      canvas_.Text(x + width + GlyphAdvance, y, s.description, DimColour, area);
    }
  } else if (overlay_ == Overlay::Types) {
    for (int i = 0; i < machine_.designer->typeCount; ++i) {
      canvas_.Text(x, top + i * LineHeight, machine_.designer->types[i], i == designType_ ? TextColour : DimColour, area);
    }
  } else {
    DrawWrapped(area, x, top, machine_.aboutText, TextColour, area.height / scale_ / LineHeight);
  }
  Mark(area);
}

// `text` from (x, top) in scale-1 pixels, wrapped at spaces and at its line breaks to the width of
// `area` (window pixels), at most `lines` lines.
void Face::DrawWrapped(Rect area, int x, int top, const char* text, uint32_t colour, int lines) {
  // The margin `x` is kept on both sides: an area 200 wide with x = 6 holds (200 - 12) / 6 = 31
  // columns.
  const int columns = (area.width / scale_ - 2 * x) / GlyphAdvance;
  const char* p = text;
  char buffer[96];
  // A line and its terminating zero must fit the buffer; with 96 columns or more nothing is drawn.
  for (int line = 0; *p != 0 && line < lines && columns > 0 && columns < static_cast<int>(sizeof buffer); ++line) {
    int length = 0, cut = -1;
    while (p[length] != 0 && p[length] != '\n' && length < columns) {
      if (p[length] == ' ') cut = length;
      ++length;
    }
    // A line that would end inside a word goes back to its last space: "one two three" in 9
    // columns stops before the h, so "one two" is drawn and "three" follows. A word longer than
    // the line has no such space and is split.
    if (p[length] != 0 && p[length] != '\n' && p[length] != ' ' && cut > 0) length = cut;
    std::memcpy(buffer, p, length);
    buffer[length] = '\0';
    canvas_.Text(x, top + line * LineHeight, buffer, colour, area);
    // The spaces and line breaks at the seam are skipped next, so several line breaks in a row
    // count as one and leave no blank line.
    p += length;
    while (*p == ' ' || *p == '\n' || *p == '\r') ++p;
  }
}

// The designer: its type and Design button, its fields, what the last design said.
void Face::DrawDesigner() {
  if (machine_.designer == nullptr) return;
  const Rect area = DesignRect();
  canvas_.Fill(area, Background);
  const int top = DesignTop() + 2;
  canvas_.Text(layout::NameX, top, "design", DimColour, Scaled({0, DesignTop(), layout::BoxX - 2, layout::RowHeight}));
  canvas_.Fill(TypeBoxRect(), ButtonColour);
  canvas_.Text(layout::BoxX + 3, top, machine_.designer->types[designType_], TextColour, TypeBoxRect());
  canvas_.Fill(DesignButtonRect(), ButtonColour);
  canvas_.Text(layout::DesignButtonX + 4, top, "Design", TextColour, DesignButtonRect());
  for (int i = 0; i < FieldCount(); ++i) DrawField(ParameterCount() + i);
  DrawSaid();
  Mark(area);
  if (overlay_ != Overlay::Closed) DrawOverlay();
}

void Face::DrawField(int index) {
  const Rect row = RowRect(index), box = BoxRect(index);
  const EditorDesignField& f = Field(index);
  const double value = designValues_[index - ParameterCount()];
  // The bar: where the value lies in what a drag reaches, on the field's own scale.
  double at = f.logarithmic ? std::log(value / f.minimum) / std::log(f.maximum / f.minimum)
                            : (value - f.minimum) / (f.maximum - f.minimum);
  // Typing may go beyond the drag's range, so the place is held to 0..1. On a logarithmic field a
  // value of 0 or below gives -inf or NaN, which draws an empty bar.
  at = std::isfinite(at) ? std::fmin(1, std::fmax(0, at)) : 0;
  char text[TextSize];
  machine_.designer->text(index - ParameterCount(), value, text, sizeof text);
  DrawNameAndBox(index, f.name, row.y / scale_ + 2, static_cast<int>(at * box.width), text);
  Mark(row);
  // Of the overlays only the type menu lies over the fields.
  if (overlay_ == Overlay::Types) DrawOverlay();
}

void Face::DrawSaid() {
  const Rect area = SaidRect();
  canvas_.Fill(area, Background);
  DrawWrapped(area, layout::NameX, area.y / scale_ + 2, said_, saidRefused_ ? RefusedTextColour : DimColour,
              layout::SaidLines);
  Mark(area);
}

// ---- The host's side.

void Face::ReadTexts(int index) {
  // Both texts are made from values_[index], so that must be set before the call.
  host_.text(host_.context, index, values_[index], texts_[index], TextSize);
  QuantityText(machine_.quantities != nullptr ? &machine_.quantities[index] : nullptr, values_[index],
               host_.sampleRate(host_.context), quantities_[index], TextSize);
}

void Face::Refresh(uint64_t now) {
  // stale_ is set by Show: a value of ours already equals the host's, so comparing values alone
  // would miss that other texts may have changed.
  bool moved = stale_;
  stale_ = false;
  for (int i = 0; i < ParameterCount(); ++i) {
    const uint32_t value = host_.value(host_.context, i);
    if (value != values_[i]) {
      values_[i] = value;
      moved = true;
    }
  }
  const double rate = host_.sampleRate(host_.context);
  // A new sample rate changes the texts of delays and the response even when no value moved.
  if (moved || rate != sampleRate_) {
    sampleRate_ = rate;
    plotStale_ = true;
    plotChangedAt_ = now;
    // A value can change the others' texts (a coefficient shown against another): all are read
    // again, and only the rows whose value, text or quantity changed are drawn.
    for (int i = 0; i < ParameterCount(); ++i) {
      char text[TextSize], quantity[TextSize];
      std::memcpy(text, texts_[i], TextSize);
      std::memcpy(quantity, quantities_[i], TextSize);
      ReadTexts(i);
      // The value is compared with the one last drawn, the texts with those held before ReadTexts
      // replaced them.
      if (values_[i] != drawnValues_[i] || std::strcmp(text, texts_[i]) != 0 || std::strcmp(quantity, quantities_[i]) != 0) {
        DrawRow(i);
      }
    }
  }
  // Each change starts the rest anew: values last moved at 1000 ms are measured from 1150 ms on,
  // and not before a drag is let go.
  if (plotStale_ && dragging_ < 0 && now - plotChangedAt_ >= PlotRestMs) {
    plotStale_ = false;
    plot_.Start(values_, sampleRate_, ShowsImpulse());
  }
  // A piece of it a tick, so that the window keeps answering while it is measured.
  if (!plotStale_ && plot_.Busy() && plot_.Continue(canvas_, PlotRect())) Mark(PlotRect());
  // Relaxed order is enough, as the level stands alone and no other data is read on the strength
  // of it.
  const bool lit = host_.level != nullptr && host_.level->load(std::memory_order_relaxed) > LitLevel;
  if (lit != lit_) {
    lit_ = lit;
    DrawFace();
  }
}

// ---- Gestures.

void Face::Begin(int index) {
  // A drag calls this for every move; the test keeps them in one gesture. Another index first ends
  // the gesture that is open, so at most one is open at a time.
  if (editing_ == index) return;
  End();
  editing_ = index;
  host_.beginEdit(host_.context, index);
}

void Face::Perform(int index, uint32_t raw) {
  host_.performEdit(host_.context, index, raw);
}

void Face::End() {
  // May be called with no gesture open, as Begin does.
  if (editing_ < 0) return;
  host_.endEdit(host_.context, editing_);
  editing_ = -1;
}

void Face::Edit(int index, uint32_t raw) {
  Begin(index);
  Perform(index, raw);
  End();
  // Shown after the gesture without asking the host, whose value may follow later.
  Show(index, raw);
}

// A value of ours, shown at once; the next Refresh reads every text again and takes the host's value.
void Face::Show(int index, uint32_t raw) {
  values_[index] = raw;
  stale_ = true;
  ReadTexts(index);
  DrawRow(index);
}

void Face::EditAll(const uint32_t* raw) {
  // Every parameter gets its gesture, even one whose value stays the same.
  for (int i = 0; i < ParameterCount(); ++i) Edit(i, Clamp(i, raw[i]));
}

double Face::Moved(int index, double from, double count, bool fine) const {
  const EditorDesignField& f = Field(index);
  const double steps = fine ? count / 10 : count;
  // With a ratio of 2, three steps from 100 give 800, and three fine ones 100 * 2^0.3, about 123.
  // With an amount of 0.5, three steps from 1 give 2.5, and three fine ones 1.15.
  const double value = f.logarithmic ? from * std::pow(f.step, steps) : from + steps * f.step;
  // A value typed beyond the range comes back inside it with the first drag, notch or arrow.
  return std::fmin(f.maximum, std::fmax(f.minimum, value));
}

void Face::SetField(int index, double value) {
  // No gesture here: the host knows nothing of the fields until Design is run.
  designValues_[index - ParameterCount()] = value;
  DrawField(index);
}

// The design of the type and fields as they are: its values as a named setting's, each parameter a
// gesture of its own; what it said (or why it was refused) below the fields.
void Face::Design() {
  uint32_t raw[NamedSettingMaxValues] = {};
  saidRefused_ = !machine_.designer->design(designType_, designValues_, host_.sampleRate(host_.context), raw, said_,
                                            sizeof said_);
  // A refused design leaves `raw` at its zeros, which must not reach the parameters.
  if (!saidRefused_) EditAll(raw);
  DrawSaid();
}

// Takes 64 bits so that a sum below 0 or above 32 bits is clamped, not wrapped: 3 - 10 arrives as
// -7 and gives the minimum.
uint32_t Face::Clamp(int index, int64_t raw) const {
  const ParameterDescriptor& p = Parameter(index);
  return static_cast<uint32_t>(raw < p.minValue ? p.minValue : raw > p.maxValue ? p.maxValue : raw);
}

// A wheel's notch or an arrow: a hundredth of the range (at least one step), or one step when fine.
uint32_t Face::Step(int index, bool fine) const {
  const int64_t range = static_cast<int64_t>(Parameter(index).maxValue) - Parameter(index).minValue;
  // A range of 65535 steps by 655, a range of 7 by 1.
  return fine || range < 100 ? 1 : static_cast<uint32_t>(range / 100);
}

void Face::SetFocus(int index) {
  if (index == focus_) return;
  const int old = focus_;
  // Set before both rows are drawn, since the drawing compares its index with focus_ to choose the
  // name's colour and the frame.
  focus_ = index;
  if (old >= 0) DrawRow(old);
  if (index >= 0) DrawRow(index);
}

void Face::StartTyping(int index) {
  StopTyping();
  SetFocus(index);
  typing_ = index;
  typed_[0] = '\0';
  refused_ = false;
  DrawRow(index);
}

void Face::StopTyping() {
  if (typing_ < 0) return;
  const int row = typing_;
  // Cleared before the row is drawn, or it would show the typed text again. That text is dropped,
  // not committed.
  typing_ = -1;
  DrawRow(row);
}

void Face::CommitTyping() {
  if (IsField(typing_)) {
    double value = 0;
    if (!machine_.designer->read(typing_ - ParameterCount(), typed_, host_.sampleRate(host_.context), &value)) {
      // Typing stays open after a refusal, in the refused colour, so the text can be corrected;
      // the next change to it clears the flag.
      refused_ = true;
      DrawRow(typing_);
      return;
    }
    const int index = typing_;
    StopTyping();
    SetField(index, value);
    return;
  }
  uint32_t raw = 0;
  if (!host_.parse(host_.context, typing_, typed_, &raw)) {
    refused_ = true;
    DrawRow(typing_);
    return;
  }
  // StopTyping resets typing_, so the index is kept first. It runs before Edit so that the row is
  // drawn with its new value.
  const int index = typing_;
  StopTyping();
  Edit(index, raw);
}

void Face::OpenOverlay(Overlay overlay) {
  if (overlay == overlay_) return;
  const Overlay closing = overlay_;
  // Set before anything is drawn, because DrawRow and DrawDesigner put an open overlay back on
  // top. What was covered is then known only from `closing`.
  overlay_ = overlay;
  if (overlay == Overlay::Closed && closing == Overlay::Types) {
    DrawDesigner();
  } else if (overlay == Overlay::Closed) {
    for (int i = 0; i < ParameterCount(); ++i) DrawRow(i);
    // What the overlay covered besides the rows: the strip above them and the room below the last.
    canvas_.Fill({0, OverlayRect().y, width_, layout::RowTop * scale_ - OverlayRect().y}, Background);
    // Rows() can be more than the parameters, and the overlay reached down over that room too.
    canvas_.Fill(Scaled({0, layout::RowTop + ParameterCount() * layout::RowHeight, layout::Width,
                         (Rows() - ParameterCount()) * layout::RowHeight + 4}), Background);
    Mark(OverlayRect());
  }
  // The buttons' colours show which overlay is open, so they change with it.
  DrawButtons();
  DrawOverlay();
}

// ---- Pointer and keys.

void Face::Press(int x, int y, unsigned modifiers, uint32_t time) {
  if (overlay_ != Overlay::Closed) {
    const Rect area = OverlayRect();
    // The reverse of DrawOverlay's placing: with the area at 40 and a press at 70, (70 - 43) / 12
    // = 2, the third entry. A press beside the area picks nothing and just closes the overlay.
    const int entry = area.Contains(x, y) ? (y / scale_ - (area.y / scale_ + 3)) / LineHeight : -1;
    if (overlay_ == Overlay::Settings && entry >= 0 && entry < machine_.settingCount) {
      // A named setting: every parameter as a gesture of its own, in order, as the host records them.
      uint32_t raw[NamedSettingMaxValues];
      for (int i = 0; i < ParameterCount(); ++i) raw[i] = machine_.settings[entry].values[i];
      EditAll(raw);
    }
    // Only chooses the type; the parameters stay as they are until the Design button is pressed.
    if (overlay_ == Overlay::Types && entry >= 0 && entry < machine_.designer->typeCount) designType_ = entry;
    OpenOverlay(Overlay::Closed);
    return;
  }
  if (machine_.settingCount > 0 && Scaled(layout::SettingsButton).Contains(x, y)) {
    StopTyping();
    OpenOverlay(Overlay::Settings);
    return;
  }
  if (machine_.aboutText != nullptr && Scaled(layout::AboutButton).Contains(x, y)) {
    StopTyping();
    OpenOverlay(Overlay::About);
    return;
  }
  if (machine_.designer != nullptr && (TypeBoxRect().Contains(x, y) || DesignButtonRect().Contains(x, y))) {
    StopTyping();
    if (TypeBoxRect().Contains(x, y)) {
      OpenOverlay(Overlay::Types);
    } else {
      Design();
    }
    return;
  }
  const int box = RowAt(x, y, true);
  // A press anywhere but in the box being typed in gives the typing up.
  if (typing_ >= 0 && box != typing_) StopTyping();
  if (box < 0) {
    SetFocus(RowAt(x, y, false));
    return;
  }
  SetFocus(box);
  // The unsigned difference holds when the clock wraps: from 0xfffffff0 to 0x10 is 32 ms. The row
  // is forgotten afterwards, so a third click counts as a first one.
  if (box == lastPressRow_ && time - lastPressTime_ <= DoubleClickMs) {
    // A double-click: the declared default (the first click's typing given up).
    lastPressRow_ = -1;
    dragging_ = -1;
    StopTyping();
    if (IsField(box)) {
      SetField(box, Field(box).initial);
    } else {
      Edit(box, Clamp(box, Parameter(box).defaultValue));
    }
    return;
  }
  lastPressRow_ = box;
  lastPressTime_ = time;
  // A press in the box already being typed in neither restarts the typing nor starts a drag.
  if (box == typing_) return;
  // Only the start is noted here. Motion opens the gesture when the value is first moved, so a
  // plain click records nothing with the host.
  dragging_ = box;
  dragX_ = x;
  dragY_ = y;
  dragModifiers_ = modifiers;
  if (IsField(box)) {
    dragStartValue_ = designValues_[box - ParameterCount()];
  } else {
    dragStart_ = values_[box];
  }
  dragMoved_ = false;
}

// A drag right or up raises the value: the whole range in 200 pixels at scale 1, ten times finer
// with Shift (a designer's field in whole steps, or tenths of one). Shift pressed or let go during a
// drag goes on from where the value is.
void Face::Motion(int x, int y, unsigned modifiers) {
  if (dragging_ < 0) return;
  // Distance counts from the drag's start, so a new scale over the old distance would make the
  // value jump; the start moves to here instead.
  if ((modifiers & ModifierShift) != (dragModifiers_ & ModifierShift)) {
    dragX_ = x;
    dragY_ = y;
    dragModifiers_ = modifiers;
    if (IsField(dragging_)) {
      dragStartValue_ = designValues_[dragging_ - ParameterCount()];
    } else {
      dragStart_ = values_[dragging_];
    }
    return;
  }
  // y grows downwards: 30 right and 10 up make 30 - (-10) = 40.
  const int pixels = ((x - dragX_) - (y - dragY_));
  // Once moved, coming back to the start must still restore the starting value.
  if (pixels == 0 && !dragMoved_) return;
  dragMoved_ = true;
  if (IsField(dragging_)) {
    const EditorDesignField& f = Field(dragging_);
    // The number of steps across the range: 0 to 10 by 0.5 is 20 steps, so 100 pixels at scale 1
    // make 10 of them.
    const double steps = f.logarithmic ? std::log(f.maximum / f.minimum) / std::log(f.step) : (f.maximum - f.minimum) / f.step;
    const double count = std::round(static_cast<double>(pixels) / scale_ * steps / 200);
    SetField(dragging_, Moved(dragging_, dragStartValue_, count, (modifiers & ModifierShift) != 0));
    return;
  }
  const ParameterDescriptor& p = Parameter(dragging_);
  const double range = static_cast<double>(p.maxValue) - p.minValue;
  const double perPixel = range / (200.0 * scale_) / ((modifiers & ModifierShift) != 0 ? 10 : 1);
  // Counted from the drag's start, so rounding does not add up from move to move. A range of 65535
  // at scale 1 is 327.675 a pixel: 10 pixels give 3277, with Shift 328.
  const uint32_t raw = Clamp(dragging_, static_cast<int64_t>(dragStart_) + std::llround(pixels * perPixel));
  // A repeated value is not sent again, but the first move opens the gesture even when the value
  // is unchanged.
  if (raw == values_[dragging_] && editing_ == dragging_) return;
  Begin(dragging_);
  Perform(dragging_, raw);
  Show(dragging_, raw);
}

void Face::Release(int, int) {
  if (dragging_ < 0) return;
  const int row = dragging_;
  dragging_ = -1;
  // Dragging a field opens no gesture; dragMoved_ then keeps its release from being taken for a
  // click.
  if (editing_ == row) {
    End();
  } else if (!dragMoved_) {
    StartTyping(row);  // a click on the text without a drag: type a value
  }
}

void Face::Wheel(int x, int y, int notches, unsigned modifiers) {
  if (overlay_ != Overlay::Closed || dragging_ >= 0) return;
  if (machine_.designer != nullptr && TypeBoxRect().Contains(x, y)) {
    // The type menu's entries in turn, not round.
    const int type = designType_ - notches;
    designType_ = type < 0 ? 0 : type >= machine_.designer->typeCount ? machine_.designer->typeCount - 1 : type;
    DrawDesigner();
    return;
  }
  const int row = RowAt(x, y, false);
  if (row < 0) return;
  StopTyping();
  SetFocus(row);
  if (IsField(row)) {
    SetField(row, Moved(row, designValues_[row - ParameterCount()], notches, (modifiers & ModifierShift) != 0));
    return;
  }
  const int64_t step = Step(row, (modifiers & ModifierShift) != 0);
  const uint32_t raw = Clamp(row, static_cast<int64_t>(values_[row]) + notches * step);
  // At the end of the range nothing is sent, so the host records no empty gesture.
  if (raw != values_[row]) Edit(row, raw);
}

void Face::KeyDown(Key key, char character, unsigned modifiers) {
  // Keys go to one place at a time: an open overlay first, then the text being typed, then the
  // focused row.
  if (overlay_ != Overlay::Closed) {
    if (key == Key::Escape || key == Key::Return) OpenOverlay(Overlay::Closed);
    return;
  }
  if (typing_ >= 0) {
    const size_t length = std::strlen(typed_);
    // One byte is kept for the terminating zero; what no longer fits is ignored.
    if (key == Key::Character && length + 1 < sizeof typed_ && character >= ' ') {
      typed_[length] = character;
      typed_[length + 1] = '\0';
    } else if (key == Key::BackSpace && length > 0) {
      typed_[length - 1] = '\0';
    } else if (key == Key::Return) {
      CommitTyping();
      return;
    } else if (key == Key::Escape) {
      StopTyping();
      return;
    } else {
      return;
    }
    refused_ = false;
    DrawRow(typing_);
    return;
  }
  const int count = ControlCount();
  if (key == Key::Tab || key == Key::BackTab) {
    // Going back adds count - 1 so that the remainder is never negative: with 5 controls, focus 0
    // goes to (0 + 4) % 5 = 4.
    const int next = focus_ < 0 ? (key == Key::Tab ? 0 : count - 1) : (focus_ + (key == Key::Tab ? 1 : count - 1)) % count;
    SetFocus(next);
    return;
  }
  if (focus_ < 0) return;
  if (IsField(focus_)) {
    const EditorDesignField& f = Field(focus_);
    const double value = designValues_[focus_ - ParameterCount()];
    const bool fine = (modifiers & ModifierShift) != 0;
    switch (key) {
      case Key::Up: case Key::Right: SetField(focus_, Moved(focus_, value, 1, fine)); break;
      case Key::Down: case Key::Left: SetField(focus_, Moved(focus_, value, -1, fine)); break;
      case Key::PageUp: SetField(focus_, Moved(focus_, value, 10, fine)); break;
      case Key::PageDown: SetField(focus_, Moved(focus_, value, -10, fine)); break;
      case Key::Home: SetField(focus_, f.minimum); break;
      case Key::End: SetField(focus_, f.maximum); break;
      case Key::Return: StartTyping(focus_); break;
      default: break;
    }
    return;
  }
  const ParameterDescriptor& p = Parameter(focus_);
  // In 64 bits, so a large step down may pass below 0 before Clamp: 1000 - 10 * 655 = -5550.
  const int64_t value = values_[focus_], step = Step(focus_, (modifiers & ModifierShift) != 0);
  int64_t raw = value;
  switch (key) {
    case Key::Up: case Key::Right: raw = value + step; break;
    case Key::Down: case Key::Left: raw = value - step; break;
    case Key::PageUp: raw = value + 10 * step; break;
    case Key::PageDown: raw = value - 10 * step; break;
    case Key::Home: raw = p.minValue; break;
    case Key::End: raw = p.maxValue; break;
    case Key::Return: StartTyping(focus_); return;
    default: return;
  }
  const uint32_t clamped = Clamp(focus_, raw);
  if (clamped != values_[focus_]) Edit(focus_, clamped);
}

}  // namespace yorl::editor

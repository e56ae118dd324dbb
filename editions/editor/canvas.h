// The pixel buffer the editor draws into, and its few ways of drawing: rectangles, frames and text
// in the compiled-in font, each pixel of the font a scale x scale block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yorl::editor {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

Rect Intersect(Rect a, Rect b);
Rect Union(Rect a, Rect b);

inline constexpr int GlyphAdvance = 6, LineHeight = 12;  // the font's cell

// A view of pixels 0x00RRGGBB, `width` a row, at a whole scale; it owns nothing.
struct Canvas {
  uint32_t* pixels = nullptr;
  int width = 0, height = 0, scale = 1;

  // In window pixels, clipped to the canvas.
  void Fill(Rect r, uint32_t colour);
  void Frame(Rect r, uint32_t colour);  // a line of one scaled pixel inside r's edge
  // Text (UTF-8; what the font lacks shows as '?') at (x, y) in scale-1 pixels, clipped to `clip`
  // (window pixels); the width drawn, in scale-1 pixels.
  int Text(int x, int y, const char* text, uint32_t colour, Rect clip);
};

}  // namespace yorl::editor

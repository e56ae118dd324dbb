/*
 * Draws in software by filling rectangles: a frame is four fills and a glyph is one fill for each
 * set bit of the font. Fill clips to the canvas, so callers may pass rectangles that reach outside
 * it.
 */
#include "editions/editor/canvas.h"

#include "editions/editor/pictures.h"

namespace yorl::editor {

Rect Intersect(Rect a, Rect b) {
  const int x0 = a.x > b.x ? a.x : b.x, y0 = a.y > b.y ? a.y : b.y;
  const int x1 = a.x + a.width < b.x + b.width ? a.x + a.width : b.x + b.width;
  const int y1 = a.y + a.height < b.y + b.height ? a.y + a.height : b.y + b.height;
  // Rectangles apart give a negative size: spans 0..10 and 15..20 give 10 - 15 = -5. Fill's loops
  // then run zero times, and Face::Mark tells touching (0) from apart.
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Union(Rect a, Rect b) {
  const int x0 = a.x < b.x ? a.x : b.x, y0 = a.y < b.y ? a.y : b.y;
  const int x1 = a.x + a.width > b.x + b.width ? a.x + a.width : b.x + b.width;
  const int y1 = a.y + a.height > b.y + b.height ? a.y + a.height : b.y + b.height;
  return {x0, y0, x1 - x0, y1 - y0};
}


void Canvas::Fill(Rect r, uint32_t colour) {
  r = Intersect(r, {0, 0, width, height});
  for (int y = r.y; y < r.y + r.height; ++y) {
    uint32_t* row = pixels + static_cast<size_t>(y) * width;
    for (int x = r.x; x < r.x + r.width; ++x) row[x] = colour;
  }
}

void Canvas::Frame(Rect r, uint32_t colour) {
  Fill({r.x, r.y, r.width, scale}, colour);
  Fill({r.x, r.y + r.height - scale, r.width, scale}, colour);
  Fill({r.x, r.y, scale, r.height}, colour);
  Fill({r.x + r.width - scale, r.y, scale, r.height}, colour);
}

int Canvas::Text(int x, int y, const char* text, uint32_t colour, Rect clip) {
  const Font& font = *EditorFont();
  clip = Intersect(clip, {0, 0, width, height});
  int drawn = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    uint32_t code = *p;
    // Bytes C3 A9 give 3 << 6 | 0x29 = 0xE9. The terminating zero is no continuation byte, so p[1]
    // never leads past the end.
    if (code >= 0xc0 && code < 0xe0 && (p[1] & 0xc0) == 0x80) {  // two-byte UTF-8: Latin-1 and the like
      code = (code & 0x1f) << 6 | (p[1] & 0x3f);
      ++p;
    } else if (code >= 0x80) {
      while ((p[1] & 0xc0) == 0x80) ++p;
      // The continuation bytes are skipped first, so a longer sequence shows as one '?'.
      code = '?';
    }
    const uint8_t* glyph = code < 256 ? font.glyph[code] : nullptr;
    if (glyph == nullptr) glyph = font.glyph['?'];
    const int left = x + drawn;
    if (glyph != nullptr) {
      for (int gy = 0; gy < font.height; ++gy) {
        const uint8_t* bits = glyph + gy * font.bytesPerRow;
        for (int gx = 0; gx < font.width; ++gx) {
          // The leftmost pixel is the highest bit of its byte.
          if ((bits[gx / 8] & (0x80 >> (gx % 8))) == 0) continue;
          Fill(Intersect({(left + gx) * scale, (y + gy) * scale, scale, scale}, clip), colour);
        }
      }
    }
    drawn += GlyphAdvance;
  }
  return drawn;
}

}  // namespace yorl::editor

/*
 * Turns BMP and PSF2 bytes held in memory into what the editor draws with. Both readers check the
 * sizes their headers claim against the buffer before they reach for pixels or glyph rows. A
 * picture gets its own pixel array, released by FreePicture, while the font merely points into the
 * compiled-in bytes and owns nothing.
 */
#include "editions/editor/pictures.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace yorl::editor {

// The font's bytes, from the build (editions/editor/CMakeLists.txt).
extern const uint8_t editorFontData[];
extern const size_t editorFontSize;

namespace {

// Built byte by byte, so neither alignment nor the host's byte order matters; the cast keeps a top
// byte of 0x80 or more from shifting into an int's sign bit.
uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool ReadBmp(const uint8_t* data, size_t size, Picture* picture) {
  *picture = {};
  if (data == nullptr || size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t bitsOffset = Read32(data + 10), headerSize = Read32(data + 14);
  if (headerSize < 40 || 14 + static_cast<size_t>(headerSize) > size) return false;
  const int32_t width = static_cast<int32_t>(Read32(data + 18));
  int32_t height = static_cast<int32_t>(Read32(data + 22));
  const uint16_t bits = Read16(data + 28);
  const uint32_t compression = Read32(data + 30);
  uint32_t colours = Read32(data + 46);
  // A negative height marks rows stored top first; otherwise the bottom row comes first.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || compression != 0) return false;
  if (bits != 8 && bits != 24) return false;
  if (bits == 8 && (colours == 0 || colours > 256)) colours = 256;
  const uint8_t* palette = data + 14 + headerSize;
  if (bits == 8 && static_cast<size_t>(palette - data) + 4 * colours > size) return false;
  // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes, so the stride is 16.
  const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) / 4 * 4;
  // The offset is tested first, so the subtraction cannot wrap below zero.
  if (bitsOffset > size || stride * height > size - bitsOffset) return false;

  auto* pixels = new (std::nothrow) uint32_t[static_cast<size_t>(width) * height];
  if (pixels == nullptr) return false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + bitsOffset + stride * (topDown ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* bgr;
      if (bits == 8) {
        const uint8_t entry = row[x];
        // An index past the palette takes its first colour instead of reading beyond the table.
        bgr = entry < colours ? palette + 4 * entry : palette;
      } else {
        bgr = row + 3 * x;
      }
      pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(bgr[2]) << 16 | bgr[1] << 8 | bgr[0];
    }
  }
  *picture = {width, height, pixels};
  return true;
}

void FreePicture(Picture* picture) {
  delete[] picture->pixels;
  *picture = {};
}

namespace {

// A PSF2 font: its header, the glyphs, and (when its flags say so) the table of the code points
// each glyph stands for, in UTF-8, each glyph's list ended by 0xFF.
bool ReadFont(const uint8_t* data, size_t size, Font* font) {
  if (size < 32 || Read32(data) != 0x864ab572u) return false;
  const uint32_t headerSize = Read32(data + 8), flags = Read32(data + 12), count = Read32(data + 16);
  const uint32_t glyphSize = Read32(data + 20), height = Read32(data + 24), width = Read32(data + 28);
  // Rows fill whole bytes: a width of 6 takes one byte, 12 takes two.
  const uint32_t bytesPerRow = (width + 7) / 8;
  if (width == 0 || width > 16 || height == 0 || height > 32 || glyphSize != bytesPerRow * height) return false;
  // The product is taken in 64 bits, as two 32-bit header values could wrap and pass the test.
  if (headerSize > size || static_cast<uint64_t>(count) * glyphSize > size - headerSize) return false;
  font->width = static_cast<int>(width);
  font->height = static_cast<int>(height);
  font->bytesPerRow = static_cast<int>(bytesPerRow);
  const uint8_t* glyphs = data + headerSize;
  if ((flags & 1) == 0) {
    // Without a table, a glyph's position is its code point.
    for (uint32_t c = 0; c < 256 && c < count; ++c) font->glyph[c] = glyphs + c * glyphSize;
    return true;
  }
  const uint8_t* p = glyphs + static_cast<size_t>(count) * glyphSize;
  const uint8_t* end = data + size;
  for (uint32_t g = 0; g < count && p < end; ++g) {
    bool inSequence = false;
    while (p < end && *p != 0xff) {
      if (*p == 0xfe) {  // combining sequences follow: not single code points
        inSequence = true;
        ++p;
        continue;
      }
      uint32_t code = *p;
      int length = code < 0x80 ? 1 : code < 0xe0 ? 2 : code < 0xf0 ? 3 : 4;
      // Two bytes give five and six bits: C3 A9 becomes 3 << 6 | 0x29, which is E9.
      if (length == 2 && p + 1 < end) code = (code & 0x1f) << 6 | (p[1] & 0x3f);
      p += length;
      // The first glyph to claim a code point keeps it.
      if (!inSequence && code < 256 && font->glyph[code] == nullptr) font->glyph[code] = glyphs + g * glyphSize;
    }
    // Steps over the 0xFF that ends this glyph's list.
    ++p;
  }
  return true;
}

}  // namespace

const Font* EditorFont() {
  static Font font;
  // The static initialiser runs the parse once, on the first call; a failure is remembered too,
  // and later calls return null without trying again.
  static const bool read = ReadFont(editorFontData, editorFontSize, &font);
  return read ? &font : nullptr;
}

}  // namespace yorl::editor

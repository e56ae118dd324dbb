// What the editor draws with: the skin's pictures decoded from their BMP files, and the bitmap
// font compiled into it (a PSF2 console font of Debian's console-setup-linux, Terminus 12x6).
#pragma once

#include <cstddef>
#include <cstdint>

namespace yorl::editor {

// A picture as 0x00RRGGBB pixels, top row first; it owns its pixels.
struct Picture {
  int width = 0, height = 0;
  uint32_t* pixels = nullptr;
};

// A BMP file's picture: uncompressed, 8 bits with a palette or 24 bits, either row order. False
// (and nothing allocated) for anything else or a file cut short.
bool ReadBmp(const uint8_t* data, size_t size, Picture* picture);
void FreePicture(Picture* picture);

// A bitmap font of fixed width: each glyph `height` rows of `bytesPerRow` bytes, the leftmost
// pixel the top bit of the first byte.
struct Font {
  int width = 0, height = 0, bytesPerRow = 0;
  const uint8_t* glyph[256] = {};  // by Latin-1 code point; null where the font has none
};
// The compiled-in font, read once; null if its data does not hold a PSF2 font.
const Font* EditorFont();

}  // namespace yorl::editor

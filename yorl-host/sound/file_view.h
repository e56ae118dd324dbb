// A file seen with some of its bytes left out: libsndfile stops looking for a WAV or AIFF file's
// sound after some 64 KiB of chunks, so a file with thousands of empty chunks before it is shown
// the same file without them, its size fields lessened by the bytes left out.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <vector>

#include "yorl-host/sound/structure_check.h"
#include "yorl-host/sound/virtual_io.h"

namespace yorl::sound {

class FileView {
 public:
  // The file of `stream` (read by offset, its own position untouched) of `fileSize` bytes without
  // `leftOut` (in the file's order, apart), each of `sizes` lessened by the bytes left out; a size
  // of all ones ("unknown") or one smaller than that stays as it is. Errors go to `stream.error`.
  FileView(FileStream& stream, uint64_t fileSize, const std::vector<ByteRange>& leftOut, const std::vector<SizeField>& sizes);

  uint64_t length() const { return length_; }
  // Reads up to `count` bytes at `at` of the view; fewer at its end or on an error.
  uint64_t Read(uint64_t at, void* out, uint64_t count);

  // The operations for sf_open_virtual, whose user data is a FileView.
  static SF_VIRTUAL_IO& Operations();

 private:
  // A stretch of the view, from `viewAt` to the next piece's, taken from the file at `fileAt`.
  struct Piece {
    uint64_t viewAt;
    uint64_t fileAt;
  };
  // Bytes of the file given other values in the view.
  struct Patch {
    uint64_t fileAt;
    std::vector<unsigned char> bytes;
  };

  FileStream& stream_;
  std::vector<Piece> pieces_;
  std::vector<Patch> patches_;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
};

}  // namespace yorl::sound

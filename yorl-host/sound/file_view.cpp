/*
 * Shows libsndfile a file with some byte ranges cut out, without copying it. The constructor turns
 * the ranges into pieces, which map view offsets to file offsets, and the size fields into patches
 * kept by file offset. Read finds the piece, takes its bytes from the file and lays the patches
 * over them. The callbacks of Operations add a current position to that, and errors are kept in
 * the shared stream.
 */
#include "yorl-host/sound/file_view.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace yorl::sound {
namespace {

FileView& ViewOf(void* user) { return *static_cast<FileView*>(user); }

}  // namespace

FileView::FileView(FileStream& stream, uint64_t fileSize, const std::vector<ByteRange>& leftOut,
                   const std::vector<SizeField>& sizes)
    : stream_(stream) {
  uint64_t fileAt = 0, removed = 0;
  for (const ByteRange& range : leftOut) {
    // A range that starts before the last one's end, or runs past the file, is passed over and its
    // bytes stay in the view. The length is compared with what is left of the file, since at +
    // length could wrap round.
    if (range.at < fileAt || range.at > fileSize || range.length > fileSize - range.at) continue;
    if (range.at > fileAt) {
      pieces_.push_back({length_, fileAt});
      length_ += range.at - fileAt;
    }
    fileAt = range.at + range.length;
    removed += range.length;
  }
  // With 100 bytes and a range of 10 at 20, the pieces are {0, 0} and {20, 30} and the view is 90
  // long.
  if (fileAt < fileSize) {
    pieces_.push_back({length_, fileAt});
    length_ += fileSize - fileAt;
  }
  for (const SizeField& size : sizes) {
    const uint64_t unknown = size.width == 8 ? UINT64_MAX : 0xFFFFFFFFu;
    if (size.value == unknown || size.value < removed) continue;
    const uint64_t value = size.value - removed;
    Patch patch{size.at, std::vector<unsigned char>(static_cast<std::size_t>(size.width))};
    for (int i = 0; i < size.width; ++i) {
      // Byte i counts from the least significant: 0x1234 in four bytes is 34 12 00 00
      // little-endian, 00 00 12 34 big-endian.
      patch.bytes[static_cast<std::size_t>(size.little ? i : size.width - 1 - i)] = static_cast<unsigned char>(value >> (8 * i));
    }
    patches_.push_back(std::move(patch));
  }
}

uint64_t FileView::Read(uint64_t at, void* out, uint64_t count) {
  uint64_t done = 0;
  while (done < count && at < length_) {
    const auto next = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                       [](uint64_t place, const Piece& piece) { return place < piece.viewAt; });
    // The first piece starts at 0, so one before `next` exists whenever `at` is inside the view.
    const Piece& piece = *(next - 1);
    const uint64_t wanted = std::min(count - done, (next == pieces_.end() ? length_ : next->viewAt) - at);
    const uint64_t fileAt = piece.fileAt + (at - piece.viewAt);
    unsigned char* to = static_cast<unsigned char*>(out) + done;
    uint64_t got = 0;
    while (got < wanted) {
      const ssize_t n = pread(stream_.fd, to + got, static_cast<std::size_t>(wanted - got), static_cast<off_t>(fileAt + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) stream_.KeepFirstError(errno);
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
    for (const Patch& patch : patches_) {
      // Only bytes that were read are patched; without an overlap `from` is not below `until` and
      // the loop does nothing.
      const uint64_t from = std::max(fileAt, patch.fileAt), until = std::min(fileAt + got, patch.fileAt + patch.bytes.size());
      for (uint64_t i = from; i < until; ++i) to[i - fileAt] = patch.bytes[static_cast<std::size_t>(i - patch.fileAt)];
    }
    done += got;
    at += got;
    if (got < wanted) break;
  }
  return done;
}

SF_VIRTUAL_IO& FileView::Operations() {
  static SF_VIRTUAL_IO operations = {
      [](void* user) -> sf_count_t { return static_cast<sf_count_t>(ViewOf(user).length_); },
      [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        FileView& view = ViewOf(user);
        const sf_count_t from = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? static_cast<sf_count_t>(view.position_)
                                                     : static_cast<sf_count_t>(view.length_);
        // An offset before the start is refused; one past the end is allowed, and Read then gives
        // 0 bytes.
        if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || offset < -from) {
          view.stream_.KeepFirstError(EINVAL);
          return -1;
        }
        view.position_ = static_cast<uint64_t>(from + offset);
        return from + offset;
      },
      [](void* data, sf_count_t count, void* user) -> sf_count_t {
        FileView& view = ViewOf(user);
        const uint64_t got = count > 0 ? view.Read(view.position_, data, static_cast<uint64_t>(count)) : 0;
        view.position_ += got;
        return static_cast<sf_count_t>(got);
      },
      [](const void*, sf_count_t, void* user) -> sf_count_t {
        ViewOf(user).stream_.KeepFirstError(EBADF);
        return 0;
      },
      [](void* user) -> sf_count_t { return static_cast<sf_count_t>(ViewOf(user).position_); },
  };
  return operations;
}

}  // namespace yorl::sound

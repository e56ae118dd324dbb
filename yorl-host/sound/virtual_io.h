// libsndfile reads and writes our files through file operations of our own on an fd, so that every
// error of every call is seen (a full disk that libsndfile or the FLAC encoder would let pass), and
// so that a reader can hide the file's length from a decoder that would guess from it.
#pragma once

#include <sndfile.h>

#include <string>

namespace yorl::sound {

// A file as libsndfile sees it: the fd and the first error of any call on it.
struct FileStream {
  int fd = -1;
  int error = 0;
  // The decoder then takes the stream's length as unknown instead of guessing it from the file's size.
  bool refuseSeekFromEnd = false;

  // Each operation keeps the first error it meets.
  void KeepFirstError(int errorNumber) {
    if (error == 0) error = errorNumber;
  }
};

// The operations for sf_open_virtual, whose user data is a FileStream.
SF_VIRTUAL_IO& FileStreamOperations();

// A file kept in memory as far as its first `keep` bytes, the rest counted only: what libsndfile
// writes as the header of a file of a given length, or the first bytes of a pipe for it to read.
struct MemoryFile {
  std::string bytes;
  std::size_t keep = 0;
  sf_count_t position = 0;
  sf_count_t length = 0;
};
SF_VIRTUAL_IO& MemoryFileOperations();

// A file written into a pipe (`out`) as it is made. Its header, as it will stand once the file is
// complete, is known beforehand and goes first; libsndfile's own writes within the header are
// kept aside in `written`, to be compared with it at the end. What follows goes out in order,
// its last bytes held back a while (`pending`), for libsndfile writes some twice: a first header
// longer than the last, then the sound over its end.
struct StreamedFile {
  FileStream out;
  std::string header;
  std::string written;
  bool headerSent = false;
  std::string pending;   // the bytes after `sent`, not yet sent
  sf_count_t sent = 0;   // the end of what went out, from the header's end on
  sf_count_t position = 0;
  sf_count_t length = 0;

  // Sends the header if it has not gone, and what is pending down to `keep` bytes; false when
  // the pipe does not take them (the error in `out`).
  bool Send(std::size_t keep);
};
SF_VIRTUAL_IO& StreamedFileOperations();

// libsndfile's message without its "Error : " lead and closing full stop, to sit inside a line.
std::string LibraryMessage(const char* message);

}  // namespace yorl::sound

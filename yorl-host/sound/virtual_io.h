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

// libsndfile's message without its "Error : " lead and closing full stop, to sit inside a line.
std::string LibraryMessage(const char* message);

}  // namespace yorl::sound

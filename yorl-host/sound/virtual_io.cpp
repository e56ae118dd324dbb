/*
 * Serves libsndfile's requests for length, seek, read, write and tell with system calls on one
 * descriptor. The functions share no state but the FileStream behind the user pointer, which keeps
 * the first errno because the returned number alone cannot say what failed. A separate helper
 * trims libsndfile's message texts.
 */
#include "yorl-host/sound/virtual_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace yorl::sound {
namespace {

sf_count_t StreamLength(void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  struct stat status {};
  if (fstat(stream.fd, &status) != 0) {
    stream.KeepFirstError(errno);
    return -1;
  }
  return status.st_size;
}

sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  // Refused without keeping an error, because the reader asked for this answer and the file itself
  // has not failed.
  if (whence == SEEK_END && stream.refuseSeekFromEnd) return -1;
  off_t at = lseek(stream.fd, static_cast<off_t>(offset), whence);
  if (at < 0) stream.KeepFirstError(errno);
  return at;
}

sf_count_t StreamRead(void* data, sf_count_t count, void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = read(stream.fd, static_cast<char*>(data) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) stream.KeepFirstError(errno);
    // Zero is the end of the file: the short count goes back and no error is kept.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

sf_count_t StreamWrite(const void* data, sf_count_t count, void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = write(stream.fd, static_cast<const char*>(data) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC stands in and the short count still has a
      // cause.
      stream.KeepFirstError(n < 0 ? errno : ENOSPC);
      break;
    }
    done += n;
  }
  return done;
}

sf_count_t StreamTell(void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  off_t at = lseek(stream.fd, 0, SEEK_CUR);
  if (at < 0) stream.KeepFirstError(errno);
  return at;
}

}  // namespace

SF_VIRTUAL_IO& FileStreamOperations() {
  // The order must be that of SF_VIRTUAL_IO's fields.
  static SF_VIRTUAL_IO operations = {&StreamLength, &StreamSeek, &StreamRead, &StreamWrite, &StreamTell};
  return operations;
}

std::string LibraryMessage(const char* message) {
  std::string text = message != nullptr ? message : "unknown error";
  for (const char* lead : {"System error : ", "Error : ", "Error: "}) {
    // Each lead is tried once, in this order: "Error : No such file." ends as "No such file".
    if (text.rfind(lead, 0) == 0) text.erase(0, std::strlen(lead));
  }
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace yorl::sound

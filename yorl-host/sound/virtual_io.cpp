/*
 * Three sets of callbacks let libsndfile work on an open fd, on a buffer in memory, or on a pipe
 * that takes bytes in order only. Each callback casts its user pointer without a check, so a set
 * must be opened with its own struct. The fd set leaves the position to the kernel; the other two
 * keep position and length in the struct and share the seek arithmetic. Writes to a pipe are split
 * into header bytes, kept aside, and later bytes, queued until Send passes them on through the
 * same write loop as the fd set.
 */
#include "yorl-host/sound/virtual_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  // Refused without an entry in `error`, since no system call failed; a caller that looks at
  // `error` later sees no fault.
  if (whence == SEEK_END && stream.refuseSeekFromEnd) return -1;
  off_t at = lseek(stream.fd, static_cast<off_t>(offset), whence);
  if (at < 0) stream.KeepFirstError(errno);
  return at;
}

// Loops because read may give fewer bytes than asked, as a pipe does. End of file gives a short
// count and leaves `error` alone.
sf_count_t StreamRead(void* data, sf_count_t count, void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = read(stream.fd, static_cast<char*>(data) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) stream.KeepFirstError(errno);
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
      // A write that takes 0 bytes sets no errno, and KeepFirstError(0) would record nothing, so
      // it counts as a full disk.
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

// A position after a seek on a file of `length` bytes that is not read back; -1 before its start.
sf_count_t Sought(sf_count_t position, sf_count_t length, sf_count_t offset, int whence) {
  // With position 40 and length 100, SEEK_END and -10 give 90, while SEEK_CUR and -50 give -1. A
  // result past the end is allowed.
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : length;
  return base + offset < 0 ? -1 : base + offset;
}

template <typename File>
sf_count_t Length(void* user) {
  return static_cast<File*>(user)->length;
}

template <typename File>
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  auto& file = *static_cast<File*>(user);
  const sf_count_t at = Sought(file.position, file.length, offset, whence);
  // A refused seek leaves the position as it was; `length` grows only by writing.
  if (at >= 0) file.position = at;
  return at;
}

template <typename File>
sf_count_t Tell(void* user) {
  return static_cast<File*>(user)->position;
}

sf_count_t NoRead(void*, sf_count_t, void*) { return 0; }

sf_count_t MemoryRead(void* data, sf_count_t count, void* user) {
  auto& file = *static_cast<MemoryFile*>(user);
  const auto at = static_cast<std::size_t>(file.position);
  // Bounded by the bytes held, not by `length`, which may count more than were kept.
  if (at >= file.bytes.size()) return 0;
  const std::size_t got = std::min(static_cast<std::size_t>(count), file.bytes.size() - at);
  std::memcpy(data, file.bytes.data() + at, got);
  file.position += static_cast<sf_count_t>(got);
  return static_cast<sf_count_t>(got);
}

sf_count_t MemoryWrite(const void* data, sf_count_t count, void* user) {
  auto& file = *static_cast<MemoryFile*>(user);
  const auto at = static_cast<std::size_t>(file.position);
  // With `keep` 100, 30 bytes written at 90 store 10, yet position and length both become 120 and
  // the full count is returned.
  if (at < file.keep) {
    const std::size_t kept = std::min(static_cast<std::size_t>(count), file.keep - at);
    if (file.bytes.size() < at + kept) file.bytes.resize(at + kept);
    std::memcpy(file.bytes.data() + at, data, kept);
  }
  file.position += count;
  file.length = std::max(file.length, file.position);
  return count;
}

// The bytes a streamed file holds back for libsndfile to write over; it sends what goes beyond
// twice as many in steps of this many.
constexpr std::size_t heldBack = 64 * 1024;

sf_count_t StreamedWrite(const void* data, sf_count_t count, void* user) {
  auto& file = *static_cast<StreamedFile*>(user);
  const auto headerLength = static_cast<sf_count_t>(file.header.size());
  const char* bytes = static_cast<const char*>(data);
  sf_count_t done = 0;
  // A write may straddle the header's end: with a header of 44 bytes, 100 bytes at 0 put 44 in
  // `written` and 56 in `pending`.
  if (file.position < headerLength) {
    const sf_count_t within = std::min(count, headerLength - file.position);
    const auto at = static_cast<std::size_t>(file.position);
    if (file.written.size() < at + static_cast<std::size_t>(within)) file.written.resize(at + static_cast<std::size_t>(within));
    std::memcpy(file.written.data() + at, bytes, static_cast<std::size_t>(within));
    file.position += within;
    done = within;
  }
  if (done < count) {
    // `sent` is 0 until the header goes, but `pending` starts at the header's end from the outset.
    const sf_count_t sent = std::max(file.sent, headerLength);
    // What went out cannot be written again, and the file has no gaps.
    if (file.position < sent || file.position > sent + static_cast<sf_count_t>(file.pending.size())) {
      file.out.KeepFirstError(ESPIPE);
      return done;
    }
    const auto at = static_cast<std::size_t>(file.position - sent);
    const auto more = static_cast<std::size_t>(count - done);
    if (file.pending.size() < at + more) file.pending.resize(at + more);
    std::memcpy(file.pending.data() + at, bytes + done, more);
    file.position += count - done;
    done = count;
    // At 128 KiB pending, all but the last 64 KiB goes out; those can still be overwritten.
    if (file.pending.size() >= 2 * heldBack && !file.Send(heldBack)) return 0;
  }
  file.length = std::max(file.length, file.position);
  return done;
}

}  // namespace

// `sent` moves on by just what is erased, so that the first pending byte stays the one at file
// offset `sent`.
bool StreamedFile::Send(std::size_t keep) {
  const auto headerLength = static_cast<sf_count_t>(header.size());
  if (!headerSent) {
    headerSent = true;
    if (StreamWrite(header.data(), headerLength, &out) != headerLength) return false;
    sent = headerLength;
  }
  if (pending.size() <= keep) return true;
  const auto count = static_cast<sf_count_t>(pending.size() - keep);
  if (StreamWrite(pending.data(), count, &out) != count) return false;
  pending.erase(0, static_cast<std::size_t>(count));
  sent += count;
  return true;
}

SF_VIRTUAL_IO& MemoryFileOperations() {
  static SF_VIRTUAL_IO operations = {&Length<MemoryFile>, &Seek<MemoryFile>, &MemoryRead, &MemoryWrite, &Tell<MemoryFile>};
  return operations;
}

SF_VIRTUAL_IO& StreamedFileOperations() {
  static SF_VIRTUAL_IO operations = {&Length<StreamedFile>, &Seek<StreamedFile>, &NoRead, &StreamedWrite,
                                     &Tell<StreamedFile>};
  return operations;
}

SF_VIRTUAL_IO& FileStreamOperations() {
  static SF_VIRTUAL_IO operations = {&StreamLength, &StreamSeek, &StreamRead, &StreamWrite, &StreamTell};
  return operations;
}

std::string LibraryMessage(const char* message) {
  std::string text = message != nullptr ? message : "unknown error";
  for (const char* lead : {"System error : ", "Error : ", "Error: "}) {
    // Leads are tried in turn on what is left, so two in this order both go.
    if (text.rfind(lead, 0) == 0) text.erase(0, std::strlen(lead));
  }
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace yorl::sound

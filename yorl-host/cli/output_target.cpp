/*
 * Collects a command's output and delivers it only on Commit, and turns piped input into a file
 * that can be opened by path. A named file is handled by AtomicOutput. For "-" the data goes into
 * a file in memory, or into a string on Windows, and Commit copies it to stdout. Callers must
 * therefore call Commit after the last Write, or stdout receives nothing.
 */
#include "yorl-host/cli/output_target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "yorl-host/cli/command_line.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace yorl::cli {
namespace {

#if !defined(_WIN32)
int MemoryFile(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail(std::string("cannot make a file in memory: ") + std::strerror(errno));
  return fd;
}

// write may take fewer bytes than asked or be interrupted by a signal, so this loops until all are
// gone. `what` completes the error message.
void WriteAll(int fd, const char* data, std::size_t size, const char* what) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("cannot write ") + what + ": " + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
#endif

}  // namespace

OutputTarget::OutputTarget(const std::string& path) {
  if (!IsStandardStream(path)) {
    file_.emplace(path);
    return;
  }
#if !defined(_WIN32)
  memory_ = MemoryFile("yorl-host output");
#endif
}

OutputTarget::~OutputTarget() {
#if !defined(_WIN32)
  if (memory_ >= 0) close(memory_);
#endif
}

#if !defined(_WIN32)
// Lets a caller write through the descriptor directly, whichever of the two destinations is in
// use.
int OutputTarget::fd() const { return file_ ? file_->fd() : memory_; }
#endif

void OutputTarget::Write(const std::string& data) {
  if (file_) return file_->Write(data);
#if defined(_WIN32)
  buffer_ += data;
#else
  WriteAll(memory_, data.data(), data.size(), "the output");
#endif
}

void OutputTarget::Commit() {
  if (file_) return file_->Commit();
  // Text still in stdio's buffer has to go out before the data, because the copy below writes to
  // the descriptor and bypasses that buffer.
  std::fflush(stdout);
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size() || std::fflush(stdout) != 0) {
    Fail(std::string("cannot write the standard output: ") + std::strerror(errno));
  }
#else
  // Writing left the offset at the end, so without this rewind the first read would find nothing.
  if (lseek(memory_, 0, SEEK_SET) != 0) Fail(std::string("cannot read the output back: ") + std::strerror(errno));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(memory_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(std::string("cannot read the output back: ") + std::strerror(errno));
    if (n == 0) break;
    WriteAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n), "the standard output");
  }
#endif
}

#if !defined(_WIN32)
std::string SpooledStandardInput() {
  // Standard input can be read only once, so the descriptor is kept and later calls return the
  // same path. It stays open because the path refers to it.
  static int spooled = -1;
  if (spooled < 0) {
    spooled = MemoryFile("yorl-host input");
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(std::string("cannot read the standard input: ") + std::strerror(errno));
      if (n == 0) break;
      WriteAll(spooled, buffer, static_cast<std::size_t>(n), "the standard input into memory");
    }
  }
  // Opening this path gives a new offset at the start of the file, so no rewind is needed after
  // the writes.
  return "/proc/self/fd/" + std::to_string(spooled);
}
#endif

// Keeps the summary out of the sound data when that goes to stdout.
std::FILE* ReportStream(const std::string& outPath) { return IsStandardStream(outPath) ? stderr : stdout; }

}  // namespace yorl::cli

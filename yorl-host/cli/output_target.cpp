/*
 * Carries a command's output to a file or to the standard output. Data given to Write for the
 * standard output waits in memory until Commit, while sound goes through the descriptor from fd():
 * the file, the standard output itself when streamed, or a spool that Commit copies out.
 * SoundOutput chooses between the last two by whether a header can be made in advance.
 */
#include "yorl-host/cli/output_target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/common/pipes.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace yorl::cli {
namespace {

[[noreturn]] void FailStandardOutput(int error) {
  // This gets the error first; the message below is reached only if it returns.
  common::EndIfReaderGone(error);
  Fail(std::string("cannot write the standard output: ") + std::strerror(error));
}

#if !defined(_WIN32)
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so ENOSPC is reported in its place.
    if (n <= 0) FailStandardOutput(n < 0 ? errno : ENOSPC);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
#endif

}  // namespace

OutputTarget::OutputTarget(const std::string& path, bool streamed) : streamed_(streamed) {
  if (!IsStandardStream(path)) file_.emplace(path);
}

OutputTarget::~OutputTarget() {
#if !defined(_WIN32)
  if (spool_ >= 0) close(spool_);
#endif
}

#if !defined(_WIN32)
int OutputTarget::fd() {
  if (file_) return file_->fd();
  if (streamed_) return STDOUT_FILENO;
  // Created at the first call and kept, so later calls get the same descriptor and output that
  // only uses Write opens no temporary file.
  if (spool_ < 0) spool_ = common::TemporaryFile("the output");
  return spool_;
}
#endif

void OutputTarget::Write(const std::string& data) {
  if (file_) return file_->Write(data);
  buffer_ += data;
}

void OutputTarget::Commit() {
  if (file_) return file_->Commit();
  // Text still held by stdio must leave before the raw writes to the descriptor, or it would land
  // after them.
  std::fflush(stdout);
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size() || std::fflush(stdout) != 0) {
    FailStandardOutput(errno);
  }
#else
  WriteAll(STDOUT_FILENO, buffer_.data(), buffer_.size());
  if (spool_ < 0) return;
  // Writing moves the offset towards the end of the spool, so the copy has to start with a rewind.
  if (lseek(spool_, 0, SEEK_SET) != 0) Fail(std::string("cannot read the output back: ") + std::strerror(errno));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(spool_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(std::string("cannot read the output back: ") + std::strerror(errno));
    if (n == 0) break;
    WriteAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n));
  }
#endif
}

#if !defined(_WIN32)
SoundOutput::SoundOutput(const std::string& path, int format, int channels, int sampleRate, sf_count_t frames) {
  std::optional<sound::SoundWriter::HeaderAhead> ahead;
  if (IsStandardStream(path)) ahead = sound::SoundWriter::HeaderFor(format, channels, sampleRate, frames);
  target_.emplace(path, ahead.has_value());
  if (ahead) {
    writer_.emplace(target_->fd(), path, format, channels, sampleRate, std::move(*ahead));
  } else {
    writer_.emplace(target_->fd(), path, format, channels, sampleRate);
    if (IsStandardStream(path)) writer_->KeptIn(common::TemporaryFolder());
  }
}

void SoundOutput::Commit() {
  // Closing comes first, so that the sound file is finished before it is renamed or copied.
  writer_->Close();
  target_->Commit();
}
#endif

std::FILE* ReportStream() { return CurrentVerbosity() == Verbosity::Quiet ? nullptr : stderr; }

}  // namespace yorl::cli

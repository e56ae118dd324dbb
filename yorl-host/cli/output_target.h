// Where a command's output goes: a file, written through AtomicOutput, or "-", the standard
// output, as SoX has it. A sound file whose header is known before its sound (a WAV or AIFF file
// of PCM or float whose length is known) goes to the standard output as it is made; any other is
// kept in a temporary file in TMPDIR until it is complete, so that its header is final, and then
// copied out.
#pragma once

#include <optional>
#include <string>

#include "yorl-host/cli/atomic_output.h"
#if !defined(_WIN32)
#include "yorl-host/sound/sound_writer.h"
#endif

namespace yorl::cli {

// "-": the standard output (as OUT) or the standard input (as IN).
inline bool IsStandardStream(const std::string& path) { return path == "-"; }

class OutputTarget {
 public:
  // `streamed`: the standard output is written as the file is made (only a sound file whose
  // header is sent ahead).
  explicit OutputTarget(const std::string& path, bool streamed = false);
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

#if !defined(_WIN32)
  int fd();
#endif
  void Write(const std::string& data);
  // The file renamed into place, or what was kept copied to the standard output.
  void Commit();

 private:
  std::optional<AtomicOutput> file_;
  bool streamed_ = false;
  std::string buffer_;  // a picture for the standard output, whole
#if !defined(_WIN32)
  int spool_ = -1;  // a sound file for the standard output, in TMPDIR until it is complete
#endif
};

#if !defined(_WIN32)
// A sound file written to an OUT: a file, or the standard output, written as it goes when the
// number of frames to be written (`frames`, -1 when not known) lets the header go first, else
// kept in TMPDIR until it is complete.
class SoundOutput {
 public:
  SoundOutput(const std::string& path, int format, int channels, int sampleRate, sf_count_t frames);
  sound::SoundWriter& writer() { return *writer_; }
  // The writer closed and the target committed.
  void Commit();

 private:
  std::optional<OutputTarget> target_;
  std::optional<sound::SoundWriter> writer_;
};
#endif

// Where a command's summary goes: the standard error, where SoX and ffmpeg write theirs, so that
// the standard output carries only what was asked for; null under -q.
std::FILE* ReportStream();

}  // namespace yorl::cli

// Reading any sound file that libsndfile reads, refusing one that is cut short or damaged.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "yorl-host/sound/file_view.h"
#include "yorl-host/sound/structure_check.h"
#include "yorl-host/sound/virtual_io.h"

namespace yorl::sound {

inline constexpr int MaximumChannels = 64;
// The rates a file may give: 1 Hz to the highest rate in use, which --rate takes too.
inline constexpr int MaximumSampleRate = 768000;

class SoundReader {
 public:
  // Opens any sound file that libsndfile reads; fails with one line for a file that it cannot
  // read, and for one that is truncated or corrupt.
  explicit SoundReader(const std::string& path);
  // The same, with `name` in the messages in place of the path opened.
  SoundReader(const std::string& path, const std::string& name);
  // A sound file on `stream.fd`, a pipe (the standard input, `name` "-"): a RIFF WAV or an AIFF file
  // that says its length is read as it comes; any other is first kept whole in a temporary file
  // in TMPDIR, for the formats that need to seek and for the check of the whole file.
  struct Stream {
    int fd;
  };
  SoundReader(Stream stream, const std::string& name);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  const SF_INFO& info() const { return info_; }
  // The frames that the file's header promises, or -1 when it does not say (a FLAC stream may not).
  sf_count_t knownFrames() const;
  // A line about the file that does not stop it being read ("yorl-host: note: ...\n"), or "".
  const std::string& note() const { return note_; }
  // Reads up to `frames` interleaved frames; returns how many, 0 at the end. Fails on a read error
  // and on a file that ends before the frames its header promises.
  // PCM samples come in as their exact value over full scale (16-bit 0x4000 is 0.5).
  sf_count_t Read(float* interleaved, sf_count_t frames);

 private:
  struct Feed;

  void Open(const std::string& path, const std::string& name);
  // Opens the pipe that `feed` fills, its head checked as `check`.
  void OpenFed(const std::shared_ptr<Feed>& feed, const SoundFileCheck& check, const std::string& name);
  // What every opened file must be: its note kept, its channels and rate within bounds.
  void Accept(const SoundFileCheck& check, const std::string& name);
  [[noreturn]] void Refuse(const std::string& message);

  std::string path_;
  FileStream stream_;
  std::unique_ptr<FileView> view_;  // the file as libsndfile reads it, when not as it stands
  bool quiet_ = false;  // the MPEG decoder writes notes of its own on the standard error
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  sf_count_t framesRead_ = 0;
  std::string note_;
  std::vector<int32_t> pcm_;  // PCM samples as read, before their conversion
  std::shared_ptr<Feed> feed_;  // what copies a pipe on to libsndfile, when it reads one as it comes
};

}  // namespace yorl::sound

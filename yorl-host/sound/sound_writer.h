// Writing a sound file through libsndfile into an fd (a temporary file), so that every failed write
// is seen.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "yorl-host/sound/virtual_io.h"

namespace yorl::sound {

class SoundWriter {
 public:
  // Writes into `fd` as `format` (a libsndfile format); `path` names the file in messages.
  // Every write goes through this object, so that a failed one (a full disk) is never missed,
  // not even one that libsndfile or the FLAC encoder would let pass unreported.
  SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate);

  // The file's header as it will stand once `frames` frames are written, and its length, for a
  // file written into a pipe as it is made; none when the header depends on the sound (FLAC,
  // Ogg, MP3 and the lossy encodings), which must be written whole first.
  struct HeaderAhead {
    std::string bytes;
    sf_count_t fileLength = 0;
  };
  static std::optional<HeaderAhead> HeaderFor(int format, int channels, int sampleRate, sf_count_t frames);
  // Writes into a pipe, `fd`, as it goes: `ahead` first, then the sound. Close fails when what
  // was written does not come to that header.
  SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate, HeaderAhead ahead);
  ~SoundWriter();
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;

  // PCM samples are rounded to the nearest step and clipped to full scale, so that what was read
  // from a file of the same encoding is written back unchanged; floats beyond full scale are
  // clipped for the other integer encodings. NaN and the infinities are written as 0 in every
  // encoding but float and double, which keep them.
  void Write(const float* interleaved, sf_count_t frames);
  // Finishes the file's header; the fd stays open.
  void Close();
  // The fd is a temporary file in `folder` that holds the file until it is complete: a failed
  // write says so.
  void KeptIn(const std::string& folder) { keptIn_ = folder; }

 private:
  void Open(SF_VIRTUAL_IO& operations, void* user, int format, int channels, int sampleRate);
  [[noreturn]] void FailWrite() const;

  std::string path_;
  FileStream stream_;
  std::optional<StreamedFile> streamed_;
  sf_count_t streamedLength_ = 0;  // the length the header ahead gives the file
  std::string keptIn_;
  bool quiet_ = false;  // the MPEG encoder writes notes of its own on the standard error
  SNDFILE* file_ = nullptr;
  int pcmBits_ = 0;  // 8 to 32 for PCM encodings, 0 for the others
  bool keepsNonFinite_ = false;  // float and double
  int channels_ = 1;
  std::vector<int32_t> pcm_;
  std::vector<float> finite_;  // a chunk with its non-finite samples made 0, for the lossy encoders
};

}  // namespace yorl::sound

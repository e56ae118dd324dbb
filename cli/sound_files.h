// Sound files in and out through libsndfile: in, every format that it reads; out, WAV, FLAC, AIFF,
// Ogg Vorbis, Opus and MP3.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace yorl::cli {

inline constexpr int MaximumChannels = 64;

// A file as libsndfile sees it through our own file operations: the fd and the first error of any
// call on it.
struct FileStream {
  int fd = -1;
  int error = 0;
  // The decoder then takes the stream's length as unknown instead of guessing it from the file's size.
  bool refuseSeekFromEnd = false;
};

class SoundReader {
 public:
  // Opens any sound file that libsndfile reads; fails with one line for a file that it cannot
  // read, and for one that is truncated or corrupt.
  explicit SoundReader(const std::string& path);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  const SF_INFO& info() const { return info_; }
  // The frames that the file's header promises, or -1 when it does not say (a FLAC stream may not).
  sf_count_t knownFrames() const;
  // Reads up to `frames` interleaved frames; returns how many, 0 at the end. Fails on a read error
  // and on a file that ends before the frames its header promises.
  // PCM samples come in as their exact value over full scale (16-bit 0x4000 is 0.5).
  sf_count_t Read(float* interleaved, sf_count_t frames);

 private:
  [[noreturn]] void Refuse(const std::string& message);

  std::string path_;
  FileStream stream_;
  bool quiet_ = false;  // the MPEG decoder writes notes of its own on the standard error
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  sf_count_t framesRead_ = 0;
  std::vector<int32_t> pcm_;  // PCM samples as read, before their conversion
};

// The output's libsndfile format: the container from --format, else from OUT's extension, else from
// --encoding where only one container holds it, else the input's where yorl-host writes it, else
// WAV; the encoding from --encoding, else the container's own (Vorbis, Opus, MP3), else the input's
// where it is lossless and the container holds it, else float (24-bit PCM where floats do not fit).
int ChooseOutputFormat(const std::string& outPath, int inputFormat, const ParsedArguments& arguments);
inline const std::vector<OptionDefinition> formatOptions = {{"--format", true, false}, {"--encoding", true, false}};

// "WAV, 16-bit PCM" and the like.
std::string DescribeFormat(int format);
// Vorbis, Opus, MP3, ADPCM and the like: what they give back is not what was put in.
bool IsLossy(int format);

class SoundWriter {
 public:
  // Writes into `fd` (a temporary file); clips floats beyond full scale for integer encodings.
  // Every write goes through this object, so that a failed one (a full disk) is never missed,
  // not even one that libsndfile or the FLAC encoder would let pass unreported.
  SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate);
  ~SoundWriter();
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;

  // PCM samples are rounded to the nearest step and clipped to full scale, so that what was read
  // from a file of the same encoding is written back unchanged.
  void Write(const float* interleaved, sf_count_t frames);
  // Finishes the file's header; the fd stays open.
  void Close();


 private:
  [[noreturn]] void FailWrite() const;

  std::string path_;
  FileStream stream_;
  bool quiet_ = false;
  SNDFILE* file_ = nullptr;
  int pcmBits_ = 0;  // 8 to 32 for PCM encodings, 0 for the others
  int channels_ = 1;
  std::vector<int32_t> pcm_;
};

}  // namespace yorl::cli

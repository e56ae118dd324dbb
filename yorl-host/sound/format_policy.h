// Which format an output sound file gets, and how formats are named: in, every format that
// libsndfile reads; out, WAV, FLAC, AIFF, Ogg Vorbis, Opus and MP3.
#pragma once

#include <optional>
#include <string>

namespace yorl::sound {

struct FormatChoice {
  int format = 0;       // a libsndfile format, when `problem` is empty
  std::string problem;  // what is wrong with the request, one line
};

// The output's libsndfile format: the container from `container` (--format), else from OUT's
// extension, else from `encoding` (--encoding) where only one container holds it, else the input's
// where yorl-host writes it, else WAV; the encoding from `encoding`, else the container's own
// (Vorbis, Opus, MP3), else the input's where it is lossless and the container holds it, else float
// (24-bit PCM where floats do not fit).
FormatChoice ChooseOutputFormat(const std::string& outPath, int inputFormat, const std::optional<std::string>& container,
                                const std::optional<std::string>& encoding);

// Why libsndfile would refuse to write `format` with `channels` at `sampleRate` ("flac does not
// support this sample rate"), with the --rate that would do where there is one; "" when it writes it.
std::string WriteRefusal(int format, int channels, int sampleRate);

// "WAV, 16-bit PCM" and the like.
std::string DescribeFormat(int format);
// Vorbis, Opus, MP3, ADPCM and the like: what they give back is not what was put in.
bool IsLossy(int format);

}  // namespace yorl::sound

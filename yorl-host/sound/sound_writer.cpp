#include "yorl-host/sound/sound_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "yorl-host/common/failure.h"
#include "yorl-host/common/pipes.h"
#include "yorl-host/common/printable_text.h"
#include "yorl-host/sound/format_policy.h"
#include "yorl-host/sound/quantiser.h"
#include "yorl-host/sound/quiet_standard_error.h"

namespace yorl::sound {

using common::Fail;
using common::Quoted;

namespace {

// Opens a file for writing as yorl-host writes every file: libsndfile clips floats to integers,
// and a float WAV or AIFF gets no PEAK chunk, which carries the time of writing, so that two
// renders of the same input would differ in those bytes.
SNDFILE* OpenForWriting(SF_VIRTUAL_IO& operations, void* user, SF_INFO* info, bool quiet) {
  SNDFILE* file = nullptr;
  {
    QuietStandardError quieted(quiet);
    file = sf_open_virtual(&operations, SFM_WRITE, info, user);
  }
  if (file != nullptr) {
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  }
  return file;
}

// The longest header that a file written as it goes may have: WAV and AIFF headers are some
// dozens of bytes.
constexpr std::size_t longestHeaderAhead = 64 * 1024;

}  // namespace

SoundWriter::SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate) : path_(path) {
  stream_.fd = fd;
  Open(FileStreamOperations(), &stream_, format, channels, sampleRate);
}

SoundWriter::SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate, HeaderAhead ahead)
    : path_(path), streamedLength_(ahead.fileLength) {
  streamed_.emplace();
  streamed_->out.fd = fd;
  streamed_->header = std::move(ahead.bytes);
  Open(StreamedFileOperations(), &*streamed_, format, channels, sampleRate);
}

std::optional<SoundWriter::HeaderAhead> SoundWriter::HeaderFor(int format, int channels, int sampleRate,
                                                              sf_count_t frames) {
  // Headers that count only frames: PCM, float and double in the containers that say their
  // length up front.
  const int major = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
  const bool fixed = PcmBits(format) != 0 || subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  const bool counted = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
                       major == SF_FORMAT_AIFF || major == SF_FORMAT_W64 || major == SF_FORMAT_CAF ||
                       major == SF_FORMAT_AU;
  if (!fixed || !counted || frames < 0) return std::nullopt;
  // libsndfile writes the header of a file of that many frames of silence, into memory.
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  MemoryFile file;
  file.keep = longestHeaderAhead;
  SNDFILE* sound = OpenForWriting(MemoryFileOperations(), &file, &info, false);
  if (sound == nullptr) return std::nullopt;
  // The sound starts where libsndfile stands after the header (a first one may have been longer).
  const sf_count_t headerLength = file.position;
  const std::vector<float> silence(static_cast<std::size_t>(4096) * channels, 0.0f);
  for (sf_count_t left = frames; left > 0;) {
    const sf_count_t now = std::min<sf_count_t>(left, 4096);
    if (sf_writef_float(sound, silence.data(), now) != now) break;
    left -= now;
  }
  if (sf_close(sound) != 0 || headerLength <= 0 || static_cast<std::size_t>(headerLength) > file.keep) return std::nullopt;
  file.bytes.resize(static_cast<std::size_t>(headerLength));
  return HeaderAhead{std::move(file.bytes), file.length};
}

void SoundWriter::Open(SF_VIRTUAL_IO& operations, void* user, int format, int channels, int sampleRate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  if (!sf_format_check(&info)) {
    Fail("cannot write " + Quoted(path_) + " as " + DescribeFormat(format) + " with " + std::to_string(channels) +
         " channels at " + std::to_string(sampleRate) + " Hz");
  }
  quiet_ = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  file_ = OpenForWriting(operations, user, &info, quiet_);
  const int error = streamed_ ? streamed_->out.error : stream_.error;
  if (file_ == nullptr && error == 0) {
    Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(sf_strerror(nullptr)));
  }
  if (error != 0) {
    // The header's first write already failed; the destructor will not run to close the file.
    if (file_ != nullptr) {
      QuietStandardError quiet(quiet_);
      sf_close(file_);
    }
    file_ = nullptr;
    FailWrite();
  }
  pcmBits_ = PcmBits(format);
  keepsNonFinite_ = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT || (format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
  channels_ = channels;
}

// Releases the handle when Close was not reached, as after a failed Write; a result here is not
// reported, so a finished file needs Close.
SoundWriter::~SoundWriter() {
  QuietStandardError quiet(quiet_);
  if (file_ != nullptr) sf_close(file_);
}

void SoundWriter::Write(const float* interleaved, sf_count_t frames) {
  sf_count_t written = 0;
  if (pcmBits_ != 0) {
    std::size_t count = static_cast<std::size_t>(frames) * channels_;
    if (pcm_.size() < count) pcm_.resize(count);
    QuantiseToPcm(interleaved, pcm_.data(), count, pcmBits_);
    QuietStandardError quiet(quiet_);
    written = sf_writef_int(file_, pcm_.data(), frames);
  } else {
    const std::size_t count = static_cast<std::size_t>(frames) * channels_;
    auto finite = [](float sample) { return std::isfinite(sample); };
    if (!keepsNonFinite_ && !std::all_of(interleaved, interleaved + count, finite)) {
      finite_.assign(interleaved, interleaved + count);
      for (float& sample : finite_) sample = finite(sample) ? sample : 0.0f;
      interleaved = finite_.data();
    }
    QuietStandardError quiet(quiet_);
    written = sf_writef_float(file_, interleaved, frames);
  }
  if (written != frames || stream_.error != 0 || (streamed_ && streamed_->out.error != 0)) FailWrite();
}

void SoundWriter::Close() {
  int result = 0;
  {
    QuietStandardError quiet(quiet_);
    result = sf_close(file_);
  }
  file_ = nullptr;
  if (stream_.error != 0 || (streamed_ && streamed_->out.error != 0)) FailWrite();
  if (result != 0) Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(sf_error_number(result)));
  if (streamed_) {
    StreamedFile& file = *streamed_;
    if (file.written != file.header || file.length != streamedLength_) {
      Fail("cannot write " + Quoted(path_) + ": the file came out other than the header sent ahead of it says");
    }
    if (!file.Send(0)) FailWrite();
  }
}

void SoundWriter::FailWrite() const {
  const int error = stream_.error != 0 ? stream_.error : streamed_ ? streamed_->out.error : 0;
  // The reader of the pipe has gone: the process ends as a program in a pipeline does.
  common::EndIfReaderGone(error);
  if (error != 0 && !keptIn_.empty()) {
    Fail("cannot keep " + Quoted(path_) + " in a temporary file in " + Quoted(keptIn_) + ": " + std::strerror(error));
  }
  if (error != 0) Fail("cannot write " + Quoted(path_) + ": " + std::strerror(error));
  Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(file_ != nullptr ? sf_strerror(file_) : nullptr));
}

}  // namespace yorl::sound

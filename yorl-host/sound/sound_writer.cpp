/*
 * Encodes float blocks into an fd through libsndfile and turns a failed write into a failure with
 * one message. The constructor opens the stream and fixes how samples are prepared, Write is
 * called for each block, and Close finishes the file and reports late errors. stream_.error is
 * looked at after each of these steps, and it takes precedence over libsndfile's own message. The
 * fd belongs to the caller and is not closed here.
 */
#include "yorl-host/sound/sound_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "yorl-host/common/failure.h"
#include "yorl-host/common/printable_text.h"
#include "yorl-host/sound/format_policy.h"
#include "yorl-host/sound/quantiser.h"
#include "yorl-host/sound/quiet_standard_error.h"

namespace yorl::sound {

using common::Fail;
using common::Quoted;

SoundWriter::SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate) : path_(path) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  // Checked before the fd is handed over, so an impossible combination fails with nothing written.
  if (!sf_format_check(&info)) {
    Fail("cannot write " + Quoted(path) + " as " + DescribeFormat(format) + " with " + std::to_string(channels) +
         " channels at " + std::to_string(sampleRate) + " Hz");
  }
  stream_.fd = fd;
  quiet_ = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  {
    QuietStandardError quiet(quiet_);
    file_ = sf_open_virtual(&FileStreamOperations(), SFM_WRITE, &info, &stream_);
  }
  // Without a stream error the cause lies in libsndfile, whose message for a failed open is had by
  // passing null.
  if (file_ == nullptr && stream_.error == 0) {
    Fail("cannot write " + Quoted(path) + ": " + LibraryMessage(sf_strerror(nullptr)));
  }
  if (stream_.error != 0) {
    // The header's first write already failed; the destructor will not run to close the file.
    if (file_ != nullptr) {
      QuietStandardError quiet(quiet_);
      sf_close(file_);
    }
    file_ = nullptr;
    FailWrite();
  }
  // Makes libsndfile clip floats beyond full scale instead of letting them wrap round in integer
  // encodings; QuantiseToPcm has already clipped PCM.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk in float WAV and AIFF: it carries the time of writing, so that two renders of the
  // same input would differ in those bytes.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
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
    // The block is copied only when it holds a non-finite sample, as the caller's buffer is const.
    if (!keepsNonFinite_ && !std::all_of(interleaved, interleaved + count, finite)) {
      finite_.assign(interleaved, interleaved + count);
      for (float& sample : finite_) sample = finite(sample) ? sample : 0.0f;
      interleaved = finite_.data();
    }
    QuietStandardError quiet(quiet_);
    written = sf_writef_float(file_, interleaved, frames);
  }
  if (written != frames || stream_.error != 0) FailWrite();
}

void SoundWriter::Close() {
  int result = 0;
  {
    QuietStandardError quiet(quiet_);
    result = sf_close(file_);
  }
  // Cleared before any failure, so that the destructor does not close the handle a second time.
  file_ = nullptr;
  if (stream_.error != 0) FailWrite();
  if (result != 0) Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(sf_error_number(result)));
}

void SoundWriter::FailWrite() const {
  if (stream_.error != 0) Fail("cannot write " + Quoted(path_) + ": " + std::strerror(stream_.error));
  Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(file_ != nullptr ? sf_strerror(file_) : nullptr));
}

}  // namespace yorl::sound

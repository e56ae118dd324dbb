/*
 * Opens a sound file through libsndfile and hands out its frames as floats, with a damaged or
 * short file ending in a failure. The constructor runs CheckSoundFile before libsndfile sees the
 * file, then weighs both verdicts, and Read compares the running count with the header's promise.
 * libsndfile reads through stream_, or through view_ when there are empty chunks to hide, so both
 * must outlive file_. Calls that may reach the MPEG decoder sit in a QuietStandardError scope that
 * closes before any message is made.
 */
#include "yorl-host/sound/sound_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "yorl-host/common/failure.h"
#include "yorl-host/common/printable_text.h"
#include "yorl-host/sound/quantiser.h"
#include "yorl-host/sound/quiet_standard_error.h"
#include "yorl-host/sound/structure_check.h"

namespace yorl::sound {
namespace {

using common::Fail;
using common::Quoted;

// Tells whether the container that CheckSoundFile recognised is the one libsndfile opened; WAV has
// three majors in libsndfile.
bool SameContainer(Container container, int major) {
  switch (container) {
    case Container::Wav: return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    case Container::Aiff: return major == SF_FORMAT_AIFF;
    case Container::Wave64: return major == SF_FORMAT_W64;
    case Container::Caf: return major == SF_FORMAT_CAF;
    case Container::Au: return major == SF_FORMAT_AU;
    case Container::Ogg: return major == SF_FORMAT_OGG;
    case Container::Mpeg: return major == SF_FORMAT_MPEG;
    case Container::Unknown: return false;
  }
  return false;
}

}  // namespace

SoundReader::SoundReader(const std::string& path) : SoundReader(path, path) {}

SoundReader::SoundReader(const std::string& path, const std::string& name) : path_(name) {
  struct stat status {};
  // Caught here because CheckSoundFile reports no fault for an empty file.
  if (stat(path.c_str(), &status) == 0 && status.st_size == 0) Fail(Quoted(name) + " is empty, not a sound file");
  const SoundFileCheck check = CheckSoundFile(path);
  stream_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (stream_.fd < 0) Fail("cannot open IN " + Quoted(name) + ": " + std::strerror(errno));
  // An MPEG stream without a length tag would get a length guessed from its first frame, and be
  // cut there when that falls short; taken as of unknown length, it is read to its end.
  stream_.refuseSeekFromEnd = check.container == Container::Mpeg;
  quiet_ = check.container == Container::Mpeg;
  // The size is taken again from the open descriptor, so that the view describes the file actually
  // being read.
  if (!check.emptyChunks.empty() && fstat(stream_.fd, &status) == 0) {
    view_ = std::make_unique<FileView>(stream_, static_cast<uint64_t>(status.st_size), check.emptyChunks, check.containerSizes);
  }
  {
    QuietStandardError quiet(quiet_);
    file_ = view_ != nullptr ? sf_open_virtual(&FileView::Operations(), SFM_READ, &info_, view_.get())
                             : sf_open_virtual(&FileStreamOperations(), SFM_READ, &info_, &stream_);
  }
  if (file_ == nullptr) {
    // The structure check says more exactly what is wrong, so its fault goes before libsndfile's
    // message.
    if (!check.fault.empty()) Refuse(Quoted(name) + " is " + check.fault);
    Refuse(Quoted(name) + " is not a sound file that yorl-host can read (" + LibraryMessage(sf_strerror(nullptr)) + ")");
  }
  const int major = info_.format & SF_FORMAT_TYPEMASK;
  // libsndfile may open a damaged file without complaint, so a fault still refuses it, but only if
  // both agree on the container; otherwise the check judged the bytes as a format they are not
  // being read as.
  if (!check.fault.empty() && SameContainer(check.container, major)) Refuse(Quoted(name) + " is " + check.fault);
  if (!check.note.empty() && SameContainer(check.container, major)) note_ = "yorl-host: note: " + Quoted(name) + " " + check.note + "\n";
  if (info_.channels < 1 || info_.channels > MaximumChannels) {
    Refuse(Quoted(name) + " has " + std::to_string(info_.channels) + " channels; yorl-host takes 1 to " +
           std::to_string(MaximumChannels));
  }
  if (info_.samplerate < 1) Refuse(Quoted(name) + " gives no sample rate");
  if (info_.samplerate > MaximumSampleRate) {
    Refuse(Quoted(name) + " gives a sample rate of " + std::to_string(info_.samplerate) + " Hz; yorl-host takes 1 to " +
           std::to_string(MaximumSampleRate) + " Hz");
  }
}

// Stands in for Fail inside the constructor once the fd is open: the destructor does not run for
// an object whose constructor did not finish. The libsndfile handle is closed before the fd
// beneath it.
void SoundReader::Refuse(const std::string& message) {
  if (file_ != nullptr) {
    QuietStandardError quiet(quiet_);
    sf_close(file_);
  }
  file_ = nullptr;
  if (stream_.fd >= 0) close(stream_.fd);
  stream_.fd = -1;
  Fail(message);
}

sf_count_t SoundReader::knownFrames() const {
  // libsndfile gives SF_COUNT_MAX for a stream of unknown length.
  return info_.frames >= 0 && info_.frames < SF_COUNT_MAX ? info_.frames : -1;
}

SoundReader::~SoundReader() {
  if (file_ != nullptr) {
    QuietStandardError quiet(quiet_);
    sf_close(file_);
  }
  if (stream_.fd >= 0) close(stream_.fd);
}

sf_count_t SoundReader::Read(float* interleaved, sf_count_t frames) {
  sf_count_t got = 0;
  {
    QuietStandardError quiet(quiet_);
    if (PcmBits(info_.format) != 0) {
      // libsndfile gives PCM as 32-bit integers, the sample in the top bits.
      std::size_t count = static_cast<std::size_t>(frames) * info_.channels;
      // The buffer grows but does not shrink, so blocks of equal size allocate once.
      if (pcm_.size() < count) pcm_.resize(count);
      got = sf_readf_int(file_, pcm_.data(), frames);
      if (got > 0) PcmToFloat(pcm_.data(), interleaved, static_cast<std::size_t>(got) * info_.channels);
    } else {
      got = sf_readf_float(file_, interleaved, frames);
    }
  }
  // A short count alone is just the end of the sound; it is an error when libsndfile reports one.
  // The stream's own error is tested as well, even after a full count.
  if (got < 0 || (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) || stream_.error != 0) {
    Fail("cannot read " + Quoted(path_) + " past frame " + std::to_string(framesRead_) + ": " +
         (stream_.error != 0 ? std::strerror(stream_.error) : LibraryMessage(sf_strerror(file_))));
  }
  framesRead_ += got;
  // With 1000 frames promised, a short block that brings the total to 900 is a truncated file. A
  // stream of unknown length skips this test, since knownFrames gives -1.
  if (got < frames && knownFrames() >= 0 && framesRead_ < knownFrames()) {
    Fail(Quoted(path_) + " is truncated: it ends after " + std::to_string(framesRead_) + " of the " +
         std::to_string(knownFrames()) + " frames its header promises");
  }
  return got;
}

}  // namespace yorl::sound

/*
 * Reads and writes sound files through libsndfile and chooses the format of the output. Both
 * reader and writer give libsndfile a set of callbacks on a file descriptor instead of a path, so
 * that the system's own error is kept in the stream and can be named in the message. Samples pass
 * as interleaved floats; PCM is converted here, in both directions, by way of 32-bit integers. A
 * writer needs its Close call before the result counts as written, since the last data and the
 * header may go out only then. Failures are thrown as CliError.
 */
#include "cli/sound_files.h"

#include "cli/sound_file_checks.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

namespace yorl::cli {
namespace {

struct OutputContainer {
  const char* name;
  int major;
  int subtype;  // the container's own encoding, or 0 for one taken from the input
};
// Several names may share a container: ogg and opus are both Ogg and differ in the encoding they
// imply. The order matters to ChooseOutputFormat, which takes the first row with a given encoding.
constexpr OutputContainer containers[] = {
    {"wav", SF_FORMAT_WAV, 0},        {"flac", SF_FORMAT_FLAC, 0},
    {"aiff", SF_FORMAT_AIFF, 0},      {"aif", SF_FORMAT_AIFF, 0},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS}, {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},  {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
};

struct Encoding {
  const char* name;
  int subtype;
  const char* description;
  int onlyMajor;  // the one container that holds it, or 0
};
constexpr Encoding encodings[] = {
    {"pcm16", SF_FORMAT_PCM_16, "16-bit PCM", 0},
    {"pcm24", SF_FORMAT_PCM_24, "24-bit PCM", 0},
    {"pcm32", SF_FORMAT_PCM_32, "32-bit PCM", 0},
    {"float", SF_FORMAT_FLOAT, "32-bit float", 0},
    {"vorbis", SF_FORMAT_VORBIS, "Vorbis", SF_FORMAT_OGG},
    {"opus", SF_FORMAT_OPUS, "Opus", SF_FORMAT_OGG},
    {"mp3", SF_FORMAT_MPEG_LAYER_III, "Layer III (MP3)", SF_FORMAT_MPEG},
};

// Works for a container or an encoding alone; an empty result means that libsndfile has no name
// for it, and the callers put their own word there.
std::string LibraryFormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
  return {};
}

std::string MajorName(int major) {
  // The three variants are shown under one name because they differ in their headers, not in what
  // a user would call the file.
  if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) return "WAV";
  if (major == SF_FORMAT_FLAC) return "FLAC";
  if (major == SF_FORMAT_AIFF) return "AIFF";
  if (major == SF_FORMAT_OGG) return "Ogg";
  if (major == SF_FORMAT_MPEG) return "MPEG audio";
  std::string name = LibraryFormatName(major);
  return name.empty() ? "unknown" : name;
}

std::string SubtypeName(int subtype) {
  for (const Encoding& e : encodings) {
    if (e.subtype == subtype) return e.description;
  }
  std::string name = LibraryFormatName(subtype);
  return name.empty() ? "unknown encoding" : name;
}

// Bits of a PCM encoding, 0 for any other.
int PcmBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
  }
}

// The input's encoding as a lossless one that WAV, FLAC and AIFF may hold, or 0.
int LosslessSubtype(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_ALAC_16: return SF_FORMAT_PCM_16;
    // 20-bit samples go into the next larger size, so no bit is lost.
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24: return SF_FORMAT_PCM_24;
    case SF_FORMAT_ALAC_32: return SF_FORMAT_PCM_32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return format & SF_FORMAT_SUBMASK;
    default: return PcmBits(format) != 0 ? format & SF_FORMAT_SUBMASK : 0;
  }
}

// Asks libsndfile itself whether the pair is possible, instead of keeping a table here.
bool Holds(int major, int subtype) {
  SF_INFO probe{};
  probe.channels = 1;
  // The probe is mono at 48000 Hz, a rate that Opus accepts, so that a refusal speaks about the
  // pair and not about the rate. The real rate and channel count are checked in SoundWriter.
  probe.samplerate = 48000;
  probe.format = major | subtype;
  return sf_format_check(&probe) != 0;
}

std::string ExtensionOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // A dot in a folder's name does not count: "a.b/c" has no extension, and "a.b/c.wav" has "wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// libsndfile's message without its "Error : " lead and closing full stop, to sit inside a line.
std::string LibraryMessage(const char* message) {
  std::string text = message != nullptr ? message : "unknown error";
  for (const char* lead : {"System error : ", "Error : ", "Error: "}) {
    // The leads are tried in turn on what is left, so a message that carries two of them in this
    // order loses both.
    if (text.rfind(lead, 0) == 0) text.erase(0, std::strlen(lead));
  }
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  return text;
}

// Tells whether the container found by CheckSoundFile is the one libsndfile opened; Unknown agrees
// with nothing.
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

// The MPEG decoder writes notes of its own ("Note: Trying to resync...") on the standard error,
// where they would stand beside our one line about the file. While any reader or writer asks
// for it, the standard error goes nowhere; yorl-host's own lines wait until it is back, and a
// progress line writes to a copy of it made before.
class QuietStandardError {
 public:
  // Guards may nest or overlap across threads: the first one redirects and the last one restores.
  // With `wanted` false it does nothing, so callers can create it unconditionally.
  explicit QuietStandardError(bool wanted) : wanted_(wanted) {
    if (!wanted_) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (users++ == 0) {
      saved = dup(STDERR_FILENO);
      int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
      // Redirects only when the copy was made, as there would otherwise be no way back.
      if (saved >= 0 && nowhere >= 0) dup2(nowhere, STDERR_FILENO);
      if (nowhere >= 0) close(nowhere);
    }
  }
  ~QuietStandardError() {
    if (!wanted_) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Also skips the restoring when the first guard could not save the descriptor, in which case
    // nothing was redirected.
    if (--users == 0 && saved >= 0) {
      dup2(saved, STDERR_FILENO);
      close(saved);
      saved = -1;
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  static inline std::mutex mutex;
  // Counts the live guards that asked for silence; it is shared by the whole process, as the
  // standard error is, and changed only under the mutex.
  static inline int users = 0;
  static inline int saved = -1;
  bool wanted_;
};

// libsndfile's file operations on the fd; each keeps the first error it meets.
void Keep(FileStream& stream, int error) {
  // The first error is the cause and later ones tend to follow from it, so it is not overwritten.
  if (stream.error == 0) stream.error = error;
}

sf_count_t StreamLength(void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  struct stat status {};
  if (fstat(stream.fd, &status) != 0) {
    Keep(stream, errno);
    return -1;
  }
  return status.st_size;
}

sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  // Returns without Keep, because this is a deliberate refusal: a kept error would make the next
  // Read fail.
  if (whence == SEEK_END && stream.refuseSeekFromEnd) return -1;
  off_t at = lseek(stream.fd, static_cast<off_t>(offset), whence);
  if (at < 0) Keep(stream, errno);
  return at;
}

sf_count_t StreamRead(void* data, sf_count_t count, void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  sf_count_t done = 0;
  // A single read may give less than asked, so it goes on until the count is full, the file ends
  // (0) or an error comes. A signal's interruption (EINTR) is simply tried again.
  while (done < count) {
    ssize_t n = read(stream.fd, static_cast<char*>(data) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Keep(stream, errno);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

sf_count_t StreamWrite(const void* data, sf_count_t count, void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = write(stream.fd, static_cast<const char*>(data) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so it is reported as a full disk; without the
      // break the loop would never end.
      Keep(stream, n < 0 ? errno : ENOSPC);
      break;
    }
    done += n;
  }
  return done;
}

sf_count_t StreamTell(void* user) {
  auto& stream = *static_cast<FileStream*>(user);
  off_t at = lseek(stream.fd, 0, SEEK_CUR);
  if (at < 0) Keep(stream, errno);
  return at;
}

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO streamOperations = {&StreamLength, &StreamSeek, &StreamRead, &StreamWrite, &StreamTell};

}  // namespace

SoundReader::SoundReader(const std::string& path) : path_(path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && status.st_size == 0) Fail(Quoted(path) + " is empty, not a sound file");
  // Looks at the file by path before libsndfile does; its fault is held back until it is clear how
  // libsndfile took the file.
  const SoundFileCheck check = CheckSoundFile(path);
  stream_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (stream_.fd < 0) Fail("cannot open IN " + Quoted(path) + ": " + std::strerror(errno));
  // An MPEG stream without a length tag would get a length guessed from its first frame, and be
  // cut there when that falls short; taken as of unknown length, it is read to its end.
  stream_.refuseSeekFromEnd = check.container == Container::Mpeg;
  // Only the MPEG decoder prints notes, so other files leave the standard error alone.
  quiet_ = check.container == Container::Mpeg;
  {
    QuietStandardError quiet(quiet_);
    file_ = sf_open_virtual(&streamOperations, SFM_READ, &info_, &stream_);
  }
  if (file_ == nullptr) {
    // A fault found by the check says more than libsndfile's general message, so it goes first.
    if (!check.fault.empty()) Refuse(Quoted(path) + " is " + check.fault);
    Refuse(Quoted(path) + " is not a sound file that yorl-host can read (" + LibraryMessage(sf_strerror(nullptr)) + ")");
  }
  const int major = info_.format & SF_FORMAT_TYPEMASK;
  // The fault counts only when libsndfile opened the file as the same container; otherwise the
  // check judged by the wrong format.
  if (!check.fault.empty() && SameContainer(check.container, major)) Refuse(Quoted(path) + " is " + check.fault);
  if (info_.channels < 1 || info_.channels > MaximumChannels) {
    Refuse(Quoted(path) + " has " + std::to_string(info_.channels) + " channels; yorl-host takes 1 to " +
           std::to_string(MaximumChannels));
  }
  if (info_.samplerate < 1) Refuse(Quoted(path) + " gives no sample rate");
}

// For use in the constructor: a constructor that throws does not get its destructor run, so the
// file and the descriptor have to be released here before Fail throws.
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
    // Goes before closing the descriptor, since libsndfile may still call the stream's operations
    // while it closes.
    sf_close(file_);
  }
  if (stream_.fd >= 0) close(stream_.fd);
}

// Fills up to `frames` frames and returns how many came; 0 is the end. A short count is an end
// only if no error was met and the promised length was reached, otherwise it throws.
sf_count_t SoundReader::Read(float* interleaved, sf_count_t frames) {
  sf_count_t got = 0;
  {
    QuietStandardError quiet(quiet_);
    if (PcmBits(info_.format) != 0) {
      // libsndfile gives PCM as 32-bit integers, the sample in the top bits.
      std::size_t count = static_cast<std::size_t>(frames) * info_.channels;
      if (pcm_.size() < count) pcm_.resize(count);
      got = sf_readf_int(file_, pcm_.data(), frames);
      for (std::size_t i = 0; got > 0 && i < static_cast<std::size_t>(got) * info_.channels; ++i) {
        // Divides by 2 to the 31st, which maps to -1 up to 1. A 16-bit sample of 16384 arrives as
        // 1073741824 and gives 0.5.
        interleaved[i] = static_cast<float>(pcm_[i] / 2147483648.0);
      }
    } else {
      got = sf_readf_float(file_, interleaved, frames);
    }
  }
  if (got < 0 || (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) || stream_.error != 0) {
    Fail("cannot read " + Quoted(path_) + " past frame " + std::to_string(framesRead_) + ": " +
         (stream_.error != 0 ? std::strerror(stream_.error) : LibraryMessage(sf_strerror(file_))));
  }
  framesRead_ += got;
  // A header that promises 1000 frames in a file that ends after 900 is refused here. With an
  // unknown length there is nothing to compare, and the end is taken as it comes.
  if (got < frames && knownFrames() >= 0 && framesRead_ < knownFrames()) {
    Fail(Quoted(path_) + " is truncated: it ends after " + std::to_string(framesRead_) + " of the " +
         std::to_string(knownFrames()) + " frames its header promises");
  }
  return got;
}

// Settles the container first (--format, then the extension, then an encoding that implies one,
// then the input) and the encoding after it. Contradictions are usage errors; what the user left
// open is filled in without an error.
int ChooseOutputFormat(const std::string& outPath, int inputFormat, const ParsedArguments& arguments) {
  const OutputContainer* container = nullptr;
  const std::string extension = ExtensionOf(outPath);
  for (const OutputContainer& c : containers) {
    if (strcasecmp(c.name, extension.c_str()) == 0) container = &c;
  }
  const Encoding* encoding = nullptr;
  if (auto chosen = arguments.Value("--encoding")) {
    for (const Encoding& e : encodings) {
      if (strcasecmp(e.name, chosen->c_str()) == 0) encoding = &e;
    }
    if (encoding == nullptr) {
      UsageFail("--encoding takes pcm16, pcm24, pcm32, float, vorbis, opus or mp3, not " + Quoted(*chosen));
    }
  }
  if (auto chosen = arguments.Value("--format")) {
    const OutputContainer* byOption = nullptr;
    for (const OutputContainer& c : containers) {
      if (strcasecmp(c.name, chosen->c_str()) == 0) byOption = &c;
    }
    if (byOption == nullptr) UsageFail("--format takes wav, flac, aiff, ogg, opus or mp3, not " + Quoted(*chosen));
    // Compares containers, not names, so "out.ogg" with --format opus is accepted and, by the
    // assignment below, gets Opus instead of Vorbis.
    if (container != nullptr && container->major != byOption->major) {
      UsageFail("--format " + *chosen + " does not match the extension of " + Quoted(outPath));
    }
    container = byOption;
  }
  // Reached only without a known extension or --format. The PCM and float encodings fit several
  // containers, so they choose none.
  if (container == nullptr && encoding != nullptr && encoding->onlyMajor != 0) {
    for (const OutputContainer& c : containers) {
      if (container == nullptr && c.subtype == encoding->subtype) container = &c;
    }
  }
  const int inputMajor = inputFormat & SF_FORMAT_TYPEMASK;
  const bool lossyInput = IsLossy(inputFormat);
  int major = container != nullptr ? container->major : SF_FORMAT_WAV;
  // A lossy input does not pass on its container, and neither do lossless ones other than FLAC and
  // AIFF; they give WAV.
  if (container == nullptr && !lossyInput && (inputMajor == SF_FORMAT_FLAC || inputMajor == SF_FORMAT_AIFF)) {
    major = inputMajor;
  }

  if (encoding != nullptr) {
    if (!Holds(major, encoding->subtype)) UsageFail(MajorName(major) + " files cannot hold " + encoding->description);
    return major | encoding->subtype;
  }
  // Ogg and MP3 bring their own encoding, whatever the input had.
  if (container != nullptr && container->subtype != 0) return major | container->subtype;
  // What was lossy comes out in float, so that nothing more is lost unasked.
  int subtype = lossyInput ? SF_FORMAT_FLOAT : LosslessSubtype(inputFormat);
  // Encodings such as DWVW are not lossy but have no counterpart here, so they come out in float
  // too.
  if (subtype == 0) subtype = SF_FORMAT_FLOAT;
  // An encoding the container cannot hold (float in FLAC, say) becomes 24-bit PCM.
  if (!Holds(major, subtype)) subtype = SF_FORMAT_PCM_24;
  return major | subtype;
}

std::string DescribeFormat(int format) {
  return MajorName(format & SF_FORMAT_TYPEMASK) + ", " + SubtypeName(format & SF_FORMAT_SUBMASK);
}

// An encoding without loss is either one that LosslessSubtype can map or one of the DWVW and DPCM
// kinds listed here; the rest counts as lossy.
bool IsLossy(int format) {
  return LosslessSubtype(format) == 0 && (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DWVW_12 &&
         (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DWVW_16 && (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DWVW_24 &&
         (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DPCM_8 && (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DPCM_16;
}

// The descriptor stays the caller's: the writer never closes it, so it has to outlive the writer.
// RunRender sees to that by declaring the AtomicOutput first.
SoundWriter::SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate) : path_(path) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  // Checked with the real rate and channel count, for example an Ogg Opus file at 44100 Hz, which
  // the probe in Holds cannot refuse.
  if (!sf_format_check(&info)) {
    Fail("cannot write " + Quoted(path) + " as " + DescribeFormat(format) + " with " + std::to_string(channels) +
         " channels at " + std::to_string(sampleRate) + " Hz");
  }
  stream_.fd = fd;
  quiet_ = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  {
    QuietStandardError quiet(quiet_);
    file_ = sf_open_virtual(&streamOperations, SFM_WRITE, &info, &stream_);
  }
  // When the stream kept an error, that is the real cause, so libsndfile's message is used only
  // without one.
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
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk in float WAV and AIFF: it carries the time of writing, so that two renders of the
  // same input would differ in those bytes.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  pcmBits_ = PcmBits(format);
  channels_ = channels;
}

SoundWriter::~SoundWriter() {
  QuietStandardError quiet(quiet_);
  // Still open here only if Close was not reached, as when an exception ends the render; the
  // result is ignored because the output is being given up.
  if (file_ != nullptr) sf_close(file_);
}

void SoundWriter::Write(const float* interleaved, sf_count_t frames) {
  sf_count_t written = 0;
  if (pcmBits_ != 0) {
    // For 16 bits the scale is 32768 and the shift 16: 0.5 becomes 16384 and is handed over as
    // 1073741824, the sample in the top bits.
    const double scale = std::ldexp(1.0, pcmBits_ - 1);
    const int shift = 32 - pcmBits_;
    std::size_t count = static_cast<std::size_t>(frames) * channels_;
    if (pcm_.size() < count) pcm_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      double step = std::nearbyint(static_cast<double>(interleaved[i]) * scale);
      // Has to come before the clamp: fmax passes over a NaN, which would turn it into the loudest
      // negative sample instead of silence.
      if (std::isnan(step)) step = 0.0;
      // The positive side ends one step lower, so 1.0 in 16 bits gives 32767 and not 32768, which
      // would overflow.
      step = std::fmin(std::fmax(step, -scale), scale - 1.0);
      // Multiplies in 64 bits instead of shifting, so that negative samples are well defined;
      // after the clamp the product always fits into 32 bits.
      pcm_[i] = static_cast<int32_t>(static_cast<int64_t>(step) * (int64_t{1} << shift));
    }
    QuietStandardError quiet(quiet_);
    written = sf_writef_int(file_, pcm_.data(), frames);
  } else {
    QuietStandardError quiet(quiet_);
    written = sf_writef_float(file_, interleaved, frames);
  }
  if (written != frames || stream_.error != 0) FailWrite();
}

// To be called once, after the last Write and before the output is committed: closing may still
// write, so only its result tells that the file is complete.
void SoundWriter::Close() {
  int result = 0;
  {
    QuietStandardError quiet(quiet_);
    result = sf_close(file_);
  }
  // Cleared before anything can throw, so that the destructor does not close the file a second
  // time.
  file_ = nullptr;
  // The system's error goes first, as it names the cause, such as a full disk, where libsndfile
  // reports only a failed close.
  if (stream_.error != 0) FailWrite();
  if (result != 0) Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(sf_error_number(result)));
}

// Always throws. The file may be null here, after a failed open or a close, and is then not asked
// for its message.
void SoundWriter::FailWrite() const {
  if (stream_.error != 0) Fail("cannot write " + Quoted(path_) + ": " + std::strerror(stream_.error));
  Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(file_ != nullptr ? sf_strerror(file_) : nullptr));
}

}  // namespace yorl::cli

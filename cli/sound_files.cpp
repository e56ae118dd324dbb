#include "cli/sound_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace yorl::cli {
namespace {

struct Container {
  const char* name;
  int major;
};
constexpr Container containers[] = {
    {"wav", SF_FORMAT_WAV}, {"flac", SF_FORMAT_FLAC}, {"aiff", SF_FORMAT_AIFF}, {"aif", SF_FORMAT_AIFF},
};

struct Encoding {
  const char* name;
  int subtype;
  const char* description;
};
constexpr Encoding encodings[] = {
    {"pcm16", SF_FORMAT_PCM_16, "16-bit PCM"}, {"pcm24", SF_FORMAT_PCM_24, "24-bit PCM"},
    {"pcm32", SF_FORMAT_PCM_32, "32-bit PCM"}, {"float", SF_FORMAT_FLOAT, "32-bit float"},
};

bool ReadableMajor(int major) {
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
         major == SF_FORMAT_FLAC || major == SF_FORMAT_AIFF;
}

std::string MajorName(int major) {
  if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) return "WAV";
  if (major == SF_FORMAT_FLAC) return "FLAC";
  if (major == SF_FORMAT_AIFF) return "AIFF";
  SF_FORMAT_INFO info{};
  info.format = major;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
  return "unknown";
}

std::string SubtypeName(int subtype) {
  for (const Encoding& e : encodings) {
    if (e.subtype == subtype) return e.description;
  }
  SF_FORMAT_INFO info{};
  info.format = subtype;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
  return "unknown encoding";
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

std::string ExtensionOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// libsndfile's message without its "Error : " lead and closing full stop, to sit inside a line.
std::string LibraryMessage(const char* message) {
  std::string text = message != nullptr ? message : "unknown error";
  for (const char* lead : {"System error : ", "Error : ", "Error: "}) {
    if (text.rfind(lead, 0) == 0) text.erase(0, std::strlen(lead));
  }
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  return text;
}

uint32_t ReadWord(const unsigned char* bytes, bool littleEndian) {
  if (littleEndian) return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// How a WAV or AIFF file falls short of the sound that its header promises, or nothing. libsndfile
// reads such a file as far as it goes and says nothing, so the chunk that holds the sound is found
// here and its declared size weighed against the bytes that follow it.
std::string Shortfall(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string problem;
  struct stat status {};
  unsigned char head[12];
  if (fstat(fd, &status) == 0 && pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)) {
    const auto fileSize = static_cast<uint64_t>(status.st_size);
    bool riff = std::memcmp(head, "RIFF", 4) == 0, rifx = std::memcmp(head, "RIFX", 4) == 0;
    bool aiff = std::memcmp(head, "FORM", 4) == 0;
    const char* soundChunk = aiff ? "SSND" : "data";
    // An SSND chunk opens with 8 bytes of offset and block size before the sound.
    const uint64_t lead = aiff ? 8 : 0;
    for (uint64_t at = 12; (riff || rifx || aiff) && at < fileSize;) {
      unsigned char chunk[8];
      if (at + 8 > fileSize) {
        problem = "it ends inside its header";
        break;
      }
      if (pread(fd, chunk, sizeof chunk, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof chunk)) break;
      uint64_t size = ReadWord(chunk + 4, riff);
      if (std::memcmp(chunk, soundChunk, 4) == 0) {
        uint64_t held = fileSize - (at + 8);
        // 0xFFFFFFFF is a stream's "length unknown", as RF64 and live recorders write it.
        if (size != 0xFFFFFFFFu && size > held && size >= lead) {
          problem = "its header promises " + std::to_string(size - lead) + " bytes of sound, the file holds " +
                    std::to_string(held > lead ? held - lead : 0);
        }
        break;
      }
      at += 8 + size + (size & 1);  // chunks are padded to an even length
    }
  }
  close(fd);
  return problem;
}

}  // namespace

SoundReader::SoundReader(const std::string& path) : path_(path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && status.st_size == 0) Fail(Quoted(path) + " is empty, not a sound file");
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    Fail(Quoted(path) + " is not a sound file that yorl-host can read (" + LibraryMessage(sf_strerror(nullptr)) + ")");
  }
  int major = info_.format & SF_FORMAT_TYPEMASK;
  if (!ReadableMajor(major)) {
    sf_close(file_);
    file_ = nullptr;
    Fail(Quoted(path) + " is a " + MajorName(major) + " file; yorl-host reads WAV, FLAC and AIFF");
  }
  if (info_.channels < 1 || info_.channels > MaximumChannels) {
    sf_close(file_);
    file_ = nullptr;
    Fail(Quoted(path) + " has " + std::to_string(info_.channels) + " channels; yorl-host takes 1 to " +
         std::to_string(MaximumChannels));
  }
  if (info_.samplerate < 1) {
    sf_close(file_);
    file_ = nullptr;
    Fail(Quoted(path) + " gives no sample rate");
  }
  std::string shortfall = Shortfall(path);
  if (!shortfall.empty()) {
    sf_close(file_);
    file_ = nullptr;
    Fail(Quoted(path) + " is truncated: " + shortfall);
  }
}

sf_count_t SoundReader::knownFrames() const {
  // libsndfile gives SF_COUNT_MAX for a stream of unknown length.
  return info_.frames >= 0 && info_.frames < SF_COUNT_MAX ? info_.frames : -1;
}

SoundReader::~SoundReader() {
  if (file_ != nullptr) sf_close(file_);
}

sf_count_t SoundReader::Read(float* interleaved, sf_count_t frames) {
  sf_count_t got = 0;
  if (PcmBits(info_.format) != 0) {
    // libsndfile gives PCM as 32-bit integers, the sample in the top bits.
    std::size_t count = static_cast<std::size_t>(frames) * info_.channels;
    if (pcm_.size() < count) pcm_.resize(count);
    got = sf_readf_int(file_, pcm_.data(), frames);
    for (std::size_t i = 0; got > 0 && i < static_cast<std::size_t>(got) * info_.channels; ++i) {
      interleaved[i] = static_cast<float>(pcm_[i] / 2147483648.0);
    }
  } else {
    got = sf_readf_float(file_, interleaved, frames);
  }
  if (got < 0 || (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)) {
    Fail("cannot read " + Quoted(path_) + " past frame " + std::to_string(framesRead_) + ": " +
         LibraryMessage(sf_strerror(file_)));
  }
  framesRead_ += got;
  if (got < frames && knownFrames() >= 0 && framesRead_ < knownFrames()) {
    Fail(Quoted(path_) + " is truncated: it ends after " + std::to_string(framesRead_) + " of the " +
         std::to_string(knownFrames()) + " frames its header promises");
  }
  return got;
}

int ChooseOutputFormat(const std::string& outPath, int inputFormat, const ParsedArguments& arguments) {
  int major = inputFormat & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) major = SF_FORMAT_WAV;
  int fromExtension = 0;
  std::string extension = ExtensionOf(outPath);
  for (const Container& c : containers) {
    if (strcasecmp(c.name, extension.c_str()) == 0) fromExtension = c.major;
  }
  if (auto chosen = arguments.Value("--format")) {
    int byOption = 0;
    for (const Container& c : containers) {
      if (strcasecmp(c.name, chosen->c_str()) == 0) byOption = c.major;
    }
    if (byOption == 0) UsageFail("--format takes wav, flac or aiff, not " + Quoted(*chosen));
    if (fromExtension != 0 && fromExtension != byOption) {
      UsageFail("--format " + *chosen + " does not match the extension of " + Quoted(outPath));
    }
    major = byOption;
  } else if (fromExtension != 0) {
    major = fromExtension;
  }

  int subtype = inputFormat & SF_FORMAT_SUBMASK;
  if (auto chosen = arguments.Value("--encoding")) {
    subtype = 0;
    for (const Encoding& e : encodings) {
      if (strcasecmp(e.name, chosen->c_str()) == 0) subtype = e.subtype;
    }
    if (subtype == 0) UsageFail("--encoding takes pcm16, pcm24, pcm32 or float, not " + Quoted(*chosen));
    SF_INFO probe{};
    probe.channels = 1;
    probe.samplerate = 44100;
    probe.format = major | subtype;
    if (!sf_format_check(&probe)) UsageFail(MajorName(major) + " files cannot hold " + SubtypeName(subtype));
    return major | subtype;
  }
  SF_INFO probe{};
  probe.channels = 1;
  probe.samplerate = 44100;
  probe.format = major | subtype;
  // An encoding the container cannot hold (float in FLAC, say) becomes 24-bit PCM.
  if (!sf_format_check(&probe)) subtype = SF_FORMAT_PCM_24;
  return major | subtype;
}

std::string DescribeFormat(int format) {
  return MajorName(format & SF_FORMAT_TYPEMASK) + ", " + SubtypeName(format & SF_FORMAT_SUBMASK);
}

namespace {

// libsndfile's file operations on the fd; each keeps the first error it meets.
using Stream = SoundWriter::Stream;

void Keep(Stream& stream, int error) {
  if (stream.error == 0) stream.error = error;
}

sf_count_t StreamLength(void* user) {
  auto& stream = *static_cast<Stream*>(user);
  struct stat status {};
  if (fstat(stream.fd, &status) != 0) {
    Keep(stream, errno);
    return -1;
  }
  return status.st_size;
}

sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  auto& stream = *static_cast<Stream*>(user);
  off_t at = lseek(stream.fd, static_cast<off_t>(offset), whence);
  if (at < 0) Keep(stream, errno);
  return at;
}

sf_count_t StreamRead(void* data, sf_count_t count, void* user) {
  auto& stream = *static_cast<Stream*>(user);
  sf_count_t done = 0;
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
  auto& stream = *static_cast<Stream*>(user);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = write(stream.fd, static_cast<const char*>(data) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Keep(stream, n < 0 ? errno : ENOSPC);
      break;
    }
    done += n;
  }
  return done;
}

sf_count_t StreamTell(void* user) { return StreamSeek(0, SEEK_CUR, user); }

SF_VIRTUAL_IO streamOperations = {&StreamLength, &StreamSeek, &StreamRead, &StreamWrite, &StreamTell};

}  // namespace

SoundWriter::SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate) : path_(path) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  if (!sf_format_check(&info)) {
    Fail("cannot write " + Quoted(path) + " as " + DescribeFormat(format) + " with " + std::to_string(channels) +
         " channels at " + std::to_string(sampleRate) + " Hz");
  }
  stream_.fd = fd;
  file_ = sf_open_virtual(&streamOperations, SFM_WRITE, &info, &stream_);
  if (file_ == nullptr && stream_.error == 0) {
    Fail("cannot write " + Quoted(path) + ": " + LibraryMessage(sf_strerror(nullptr)));
  }
  if (stream_.error != 0) {
    // The header's first write already failed; the destructor will not run to close the file.
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    FailWrite();
  }
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  pcmBits_ = PcmBits(format);
  channels_ = channels;
}

SoundWriter::~SoundWriter() {
  if (file_ != nullptr) sf_close(file_);
}

void SoundWriter::Write(const float* interleaved, sf_count_t frames) {
  sf_count_t written = 0;
  if (pcmBits_ != 0) {
    const double scale = std::ldexp(1.0, pcmBits_ - 1);
    const int shift = 32 - pcmBits_;
    std::size_t count = static_cast<std::size_t>(frames) * channels_;
    if (pcm_.size() < count) pcm_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      double step = std::nearbyint(static_cast<double>(interleaved[i]) * scale);
      if (std::isnan(step)) step = 0.0;
      step = std::fmin(std::fmax(step, -scale), scale - 1.0);
      pcm_[i] = static_cast<int32_t>(static_cast<int64_t>(step) * (int64_t{1} << shift));
    }
    written = sf_writef_int(file_, pcm_.data(), frames);
  } else {
    written = sf_writef_float(file_, interleaved, frames);
  }
  if (written != frames || stream_.error != 0) FailWrite();
}

void SoundWriter::Close() {
  int result = sf_close(file_);
  file_ = nullptr;
  if (stream_.error != 0) FailWrite();
  if (result != 0) Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(sf_error_number(result)));
}

void SoundWriter::FailWrite() const {
  if (stream_.error != 0) Fail("cannot write " + Quoted(path_) + ": " + std::strerror(stream_.error));
  Fail("cannot write " + Quoted(path_) + ": " + LibraryMessage(file_ != nullptr ? sf_strerror(file_) : nullptr));
}

}  // namespace yorl::cli

#include "cli/sound_files.h"

#include <strings.h>

#include <cmath>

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

}  // namespace

SoundReader::SoundReader(const std::string& path) : path_(path) {
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    Fail(Quoted(path) + " is not a sound file that yorl-host can read (" + sf_strerror(nullptr) + ")");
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
    Fail("cannot read " + Quoted(path_) + ": " + sf_strerror(file_));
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

SoundWriter::SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate) : path_(path) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  if (!sf_format_check(&info)) {
    Fail("cannot write " + Quoted(path) + " as " + DescribeFormat(format) + " with " + std::to_string(channels) +
         " channels at " + std::to_string(sampleRate) + " Hz");
  }
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) Fail("cannot write " + Quoted(path) + ": " + sf_strerror(nullptr));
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
  if (written != frames) {
    Fail("cannot write " + Quoted(path_) + ": " + sf_strerror(file_));
  }
}

void SoundWriter::Close() {
  int result = sf_close(file_);
  file_ = nullptr;
  if (result != 0) Fail("cannot write " + Quoted(path_) + ": " + sf_error_number(result));
}

}  // namespace yorl::cli

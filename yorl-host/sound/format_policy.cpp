/*
 * Settles the format of an output file, tests whether libsndfile will write it, and puts formats
 * into words. ChooseOutputFormat looks the request up in two tables, picks the container first and
 * then an encoding it can hold, and hands back either a format or one line on what is wrong. It
 * knows nothing of channels or rate: WriteRefusal takes those with the chosen format and makes a
 * trial opening that writes to nowhere. LosslessSubtype ties the parts together, as both the
 * choice of encoding and IsLossy rest on it.
 */
#include "yorl-host/sound/format_policy.h"

#include <sndfile.h>
#include <strings.h>

#include <algorithm>
#include <iterator>

#include "yorl-host/common/printable_text.h"
#include "yorl-host/sound/quantiser.h"
#include "yorl-host/sound/quiet_standard_error.h"
#include "yorl-host/sound/virtual_io.h"

namespace yorl::sound {
namespace {

using common::Quoted;

// Several names may share a major format, so a row, not the major alone, says which encoding is
// the default: "ogg" and "opus" are both Ogg.
struct OutputContainer {
  const char* name;
  int major;
  int subtype;  // the container's own encoding, or 0 for one taken from the input
};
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

// Takes a major format or a subtype by itself, not the two combined; gives "" where libsndfile has
// no name, and the callers put their own word there.
std::string LibraryFormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
  return {};
}

std::string MajorName(int major) {
  if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) return "WAV";
  if (major == SF_FORMAT_FLAC) return "FLAC";
  if (major == SF_FORMAT_AIFF) return "AIFF";
  if (major == SF_FORMAT_OGG) return "Ogg";
  if (major == SF_FORMAT_MPEG) return "MPEG audio";
  std::string name = LibraryFormatName(major);
  return name.empty() ? "unknown" : name;
}

std::string SubtypeName(int subtype) {
  // The table's descriptions come first, so a refusal and DescribeFormat call an encoding by the
  // same name.
  for (const Encoding& e : encodings) {
    if (e.subtype == subtype) return e.description;
  }
  std::string name = LibraryFormatName(subtype);
  return name.empty() ? "unknown encoding" : name;
}

// The input's encoding as a lossless one that WAV, FLAC and AIFF may hold, or 0.
int LosslessSubtype(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_ALAC_16: return SF_FORMAT_PCM_16;
    // No 20-bit PCM is offered, so 20-bit samples go into 24 bits, which hold them whole.
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24: return SF_FORMAT_PCM_24;
    case SF_FORMAT_ALAC_32: return SF_FORMAT_PCM_32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return format & SF_FORMAT_SUBMASK;
    default: return PcmBits(format) != 0 ? format & SF_FORMAT_SUBMASK : 0;
  }
}

// Asks about the pairing alone: mono at 48000 Hz is a plain case that should not itself be the
// cause of a no. The real channels and rate are left to WriteRefusal.
bool Holds(int major, int subtype) {
  SF_INFO probe{};
  probe.channels = 1;
  probe.samplerate = 48000;
  probe.format = major | subtype;
  return sf_format_check(&probe) != 0;
}

std::string ExtensionOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // A dot in a folder's name does not count: "mix.v2/take" has no extension, while
  // "mix.v2/take.wav" has "wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

FormatChoice Refused(const std::string& problem) { return {0, problem}; }

// A file that keeps nothing: its length is how far it was written.
struct DiscardedFile {
  sf_count_t at = 0;
  sf_count_t length = 0;
};

// Lets an encoder open, write and seek as on a real file while its bytes are dropped. The table is
// shared, and each trial's state is in its own DiscardedFile.
SF_VIRTUAL_IO& DiscardingOperations() {
  static SF_VIRTUAL_IO operations = {
      [](void* user) { return static_cast<DiscardedFile*>(user)->length; },
      [](sf_count_t offset, int whence, void* user) {
        auto& file = *static_cast<DiscardedFile*>(user);
        const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.at : file.length;
        if (from + offset < 0) return sf_count_t{-1};
        return file.at = from + offset;
      },
      [](void*, sf_count_t, void*) { return sf_count_t{0}; },
      [](const void*, sf_count_t count, void* user) {
        auto& file = *static_cast<DiscardedFile*>(user);
        file.at += count;
        // Going back to rewrite a header must not shorten the file: after 100 bytes, a seek to 0
        // and 44 more, `at` is 44 and the length still 100.
        file.length = std::max(file.length, file.at);
        return count;
      },
      [](void* user) { return static_cast<DiscardedFile*>(user)->at; },
  };
  return operations;
}

// The rates an Opus stream takes.
constexpr int opusRates[] = {8000, 12000, 16000, 24000, 48000};

}  // namespace

FormatChoice ChooseOutputFormat(const std::string& outPath, int inputFormat, const std::optional<std::string>& container,
                                const std::optional<std::string>& encoding) {
  const OutputContainer* chosenContainer = nullptr;
  const bool standardOutput = outPath == "-";
  const std::string extension = ExtensionOf(outPath);
  // Case is ignored, so "OUT.WAV" is a WAV. An empty extension matches no row.
  for (const OutputContainer& c : containers) {
    if (strcasecmp(c.name, extension.c_str()) == 0) chosenContainer = &c;
  }
  // An extension that names no format yorl-host writes is a mistake, unless --format says which.
  if (chosenContainer == nullptr && !extension.empty() && !container) {
    return Refused("OUT " + Quoted(outPath) + " has an extension that names no format yorl-host writes; give one of " +
                   ".wav, .flac, .aiff, .ogg, .opus and .mp3, or --format");
  }
  const Encoding* chosenEncoding = nullptr;
  if (encoding) {
    for (const Encoding& e : encodings) {
      if (strcasecmp(e.name, encoding->c_str()) == 0) chosenEncoding = &e;
    }
    if (chosenEncoding == nullptr) {
      return Refused("--encoding takes pcm16, pcm24, pcm32, float, vorbis, opus or mp3, not " + Quoted(*encoding));
    }
  }
  if (container) {
    const OutputContainer* byOption = nullptr;
    for (const OutputContainer& c : containers) {
      if (strcasecmp(c.name, container->c_str()) == 0) byOption = &c;
    }
    if (byOption == nullptr) return Refused("--format takes wav, flac, aiff, ogg, opus or mp3, not " + Quoted(*container));
    // Majors are compared, not rows, so --format opus goes with "take.ogg"; the option's row then
    // replaces the extension's and the encoding becomes Opus. An extension that matched no row
    // does not stand in the way of --format.
    if (chosenContainer != nullptr && chosenContainer->major != byOption->major) {
      return Refused("--format " + *container + " does not match the extension of " + Quoted(outPath));
    }
    chosenContainer = byOption;
  }
  // With no container named, --encoding mp3 is enough to choose MPEG. The PCM encodings and float
  // have 0 here and leave the container to the input.
  if (chosenContainer == nullptr && chosenEncoding != nullptr && chosenEncoding->onlyMajor != 0) {
    for (const OutputContainer& c : containers) {
      if (chosenContainer == nullptr && c.subtype == chosenEncoding->subtype) chosenContainer = &c;
    }
  }
  const int inputMajor = inputFormat & SF_FORMAT_TYPEMASK;
  const bool lossyInput = IsLossy(inputFormat);
  // For an OUT without extension or options, a 16-bit FLAC stays a 16-bit FLAC, an MP3 becomes a
  // WAV in float, and either one sent to "-" becomes a WAV.
  int major = chosenContainer != nullptr ? chosenContainer->major : SF_FORMAT_WAV;
  // The standard output gets a WAV unless asked for another, as SoX writes one to a pipe.
  if (chosenContainer == nullptr && !standardOutput && !lossyInput &&
      (inputMajor == SF_FORMAT_FLAC || inputMajor == SF_FORMAT_AIFF)) {
    major = inputMajor;
  }

  if (chosenEncoding != nullptr) {
    // An encoding asked for by name is refused when it does not fit, never exchanged for another
    // as the input's own may be below.
    if (!Holds(major, chosenEncoding->subtype)) {
      return Refused(MajorName(major) + " files cannot hold " + chosenEncoding->description);
    }
    return {major | chosenEncoding->subtype, {}};
  }
  if (chosenContainer != nullptr && chosenContainer->subtype != 0) return {major | chosenContainer->subtype, {}};
  // What was lossy comes out in float, so that nothing more is lost unasked.
  int subtype = lossyInput ? SF_FORMAT_FLOAT : LosslessSubtype(inputFormat);
  // DWVW and DPCM inputs come here with 0: IsLossy does not count them as lossy, yet
  // LosslessSubtype has no counterpart for them.
  if (subtype == 0) subtype = SF_FORMAT_FLOAT;
  // An encoding the container cannot hold (float in FLAC, say) becomes 24-bit PCM.
  if (!Holds(major, subtype)) subtype = SF_FORMAT_PCM_24;
  return {major | subtype, {}};
}

std::string WriteRefusal(int format, int channels, int sampleRate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  std::string refusal;
  if (!sf_format_check(&info)) {
    refusal = "libsndfile cannot write it";
  } else {
    // libsndfile's encoders check the rest when the file is opened.
    DiscardedFile discarded;
    // Stays in force until after sf_close, so that what the MPEG encoder prints on closing is
    // silenced too.
    QuietStandardError quiet((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG);
    SNDFILE* file = sf_open_virtual(&DiscardingOperations(), SFM_WRITE, &info, &discarded);
    if (file == nullptr) refusal = LibraryMessage(sf_strerror(nullptr));
    if (file != nullptr) sf_close(file);
  }
  if (refusal.empty()) return {};
  // The hint is added only to a refusal, and only where the rate is not one of Opus's; an Opus
  // refusal at 48000 Hz goes out as it is.
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS &&
      std::find(std::begin(opusRates), std::end(opusRates), sampleRate) == std::end(opusRates)) {
    // The nearest rate above, so that nothing of the sound is lost.
    const int* above = std::find_if(std::begin(opusRates), std::end(opusRates), [&](int rate) { return rate > sampleRate; });
    // The search needs opusRates in rising order: 22050 gives 24000 and 44100 gives 48000. Above
    // 48000 nothing is found, and the highest rate is named instead.
    refusal += "; try --rate " + std::to_string(above != std::end(opusRates) ? *above : opusRates[4]);
  }
  return refusal;
}

std::string DescribeFormat(int format) {
  return MajorName(format & SF_FORMAT_TYPEMASK) + ", " + SubtypeName(format & SF_FORMAT_SUBMASK);
}

// Having no lossless counterpart makes an encoding lossy, except for DWVW and DPCM, which are
// named one by one. A subtype newly given a counterpart in LosslessSubtype stops being lossy here
// as well, and its files may then keep their container in ChooseOutputFormat.
bool IsLossy(int format) {
  return LosslessSubtype(format) == 0 && (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DWVW_12 &&
         (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DWVW_16 && (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DWVW_24 &&
         (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DPCM_8 && (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DPCM_16;
}

}  // namespace yorl::sound

#include "yorl-host/sound/structure_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace yorl::sound {
namespace {

class FileBytes {
 public:
  explicit FileBytes(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat status {};
    if (fd_ >= 0 && fstat(fd_, &status) == 0) size_ = static_cast<uint64_t>(status.st_size);
  }
  // A file of `size` bytes of which only the first, `head`, can be read.
  FileBytes(const std::string& head, uint64_t size) : fd_(-1), size_(size), head_(&head) {}
  ~FileBytes() {
    if (fd_ >= 0) close(fd_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint64_t size() const { return size_; }
  // Reads exactly `count` bytes at `at`; false when the file does not hold them.
  bool Read(uint64_t at, void* out, std::size_t count) const {
    if (head_ != nullptr) {
      if (at > head_->size() || count > head_->size() - at) return false;
      std::memcpy(out, head_->data() + at, count);
      return true;
    }
    if (fd_ < 0 || at > size_ || count > size_ - at) return false;
    for (std::size_t done = 0; done < count;) {
      ssize_t n = pread(fd_, static_cast<char*>(out) + done, count - done, static_cast<off_t>(at + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
  const std::string* head_ = nullptr;
};

uint32_t Word32(const unsigned char* b, bool little) {
  if (little) return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

uint64_t Word64(const unsigned char* b, bool little) {
  uint64_t low = Word32(b + (little ? 0 : 4), little), high = Word32(b + (little ? 4 : 0), little);
  return high << 32 | low;
}

uint32_t Word16(const unsigned char* b, bool little) { return little ? b[0] | b[1] << 8 : b[0] << 8 | b[1]; }

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string Promise(uint64_t promised, uint64_t held) {
  return "truncated: its header promises " + std::to_string(promised) + " bytes of sound, the file holds " +
         std::to_string(held);
}

// An AIFF file's sample rate, an 80-bit IEEE extended number, that libsndfile turns into an integer
// without a word when it is not a number, infinite, 0 or beyond any integer: the fault, or nothing.
std::string CheckAiffRate(const unsigned char* rate) {
  const int exponent = (rate[0] & 0x7f) << 8 | rate[1];
  const bool negative = (rate[0] & 0x80) != 0;
  const uint64_t mantissa = Word64(rate + 2, false);
  if (exponent == 0x7fff) {
    return (mantissa << 1) == 0 ? std::string("corrupt: its sample rate is infinite")
                                : std::string("corrupt: its sample rate is not a number");
  }
  const long double value = std::ldexp(static_cast<long double>(mantissa), exponent - 16383 - 63);
  if (negative || value < 1 || value > 768000) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%.6Lg", negative && value != 0 ? "-" : "", value);
    return "corrupt: its sample rate is " + std::string(text) + " Hz; yorl-host takes 1 to 768000 Hz";
  }
  return {};
}

// Where a sound chunk must start for the empty chunks before it to be left out of libsndfile's
// view: half of its 64 KiB header buffer.
constexpr uint64_t emptyChunksBefore = 32 * 1024;

bool PrintableName(const unsigned char* name) {
  return std::all_of(name, name + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// RIFF, RIFX, RF64 and BW64 WAV files and AIFF files: chunks of a 4-byte name and a 32-bit size,
// padded to an even length; an RF64 file gives the sound's true size in its "ds64" chunk. Where
// the frame's size is plain (PCM or float WAV, AIFF), a sound that ends inside a frame gets a note:
// libsndfile (as SoX) reads the whole frames and leaves the partial one out. The empty chunks
// before the sound go to `empty`, and the fields whose size counts them to `sizeFields`.
std::string CheckChunks(const FileBytes& file, const unsigned char* head, std::string* note,
                        std::vector<ByteRange>* empty, std::vector<SizeField>* sizeFields) {
  const bool aiff = std::memcmp(head, "FORM", 4) == 0;
  const bool little = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                      std::memcmp(head, "BW64", 4) == 0;
  const char* soundChunk = aiff ? "SSND" : "data";
  // An SSND chunk opens with 8 bytes of offset and block size before the sound.
  const uint64_t lead = aiff ? 8 : 0;
  uint64_t ds64DataSize = 0;
  bool haveDs64 = false;
  SizeField ds64Size;
  uint64_t frameBytes = 0;  // 0: not known
  for (uint64_t at = 12; at < file.size();) {
    unsigned char chunk[8];
    if (!file.Read(at, chunk, sizeof chunk)) return "truncated: it ends inside its header";
    uint64_t size = Word32(chunk + 4, little);
    if (std::memcmp(chunk, "ds64", 4) == 0) {
      unsigned char sizes[16];
      if (!file.Read(at + 8, sizes, sizeof sizes)) return "truncated: it ends inside its header";
      ds64DataSize = Word64(sizes + 8, true);
      haveDs64 = true;
      ds64Size = {at + 8, 8, true, Word64(sizes, true)};
    }
    if (!aiff && std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char format[16];
      if (file.Read(at + 8, format, sizeof format)) {
        const uint32_t tag = Word16(format, little);
        // PCM, IEEE float and the extensible form (whose block is a frame too).
        if (tag == 1 || tag == 3 || tag == 0xFFFE) frameBytes = Word16(format + 12, little);
      }
    }
    if (aiff && std::memcmp(chunk, "COMM", 4) == 0 && size >= 18) {
      // Channels (2 bytes), frames (4) and sample size (2), then the rate (10).
      unsigned char common[18];
      if (file.Read(at + 8, common, sizeof common)) {
        // An AIFC file's frame depends on its compression; a plain AIFF's is whole bytes per sample.
        if (std::memcmp(head + 8, "AIFF", 4) == 0) frameBytes = Word16(common, false) * ((Word16(common + 6, false) + 7) / 8);
        std::string fault = CheckAiffRate(common + 8);
        if (!fault.empty()) return fault;
      }
    }
    if (std::memcmp(chunk, soundChunk, 4) == 0) {
      if (size == 0xFFFFFFFFu && haveDs64) size = ds64DataSize;
      const uint64_t held = file.size() - (at + 8);
      // 0xFFFFFFFF without a ds64 chunk is a stream's "length unknown", as live recorders write it.
      if (size != 0xFFFFFFFFu && size > held && size >= lead) return Promise(size - lead, held > lead ? held - lead : 0);
      const uint64_t sound = std::min(size == 0xFFFFFFFFu ? held : size, held);
      if (frameBytes > 0 && sound >= lead && (sound - lead) % frameBytes != 0) {
        *note = "ends " + Bytes((sound - lead) % frameBytes) + " into a frame of " + Bytes(frameBytes) +
                "; that partial frame is left out";
      }
      if (at < emptyChunksBefore) empty->clear();
      if (!empty->empty()) {
        sizeFields->push_back({4, 4, little, Word32(head + 4, little)});
        if (haveDs64) sizeFields->push_back(ds64Size);
      }
      return {};
    }
    if (size == 0 && PrintableName(chunk) && std::memcmp(chunk, "ds64", 4) != 0) {
      if (!empty->empty() && empty->back().at + empty->back().length == at) {
        empty->back().length += 8;
      } else {
        empty->push_back({at, 8});
      }
    }
    at += 8 + size + (size & 1);
  }
  empty->clear();
  return {};
}

// Sony Wave64: 16-byte chunk names (GUIDs) and 64-bit sizes that count the 24-byte chunk header,
// each chunk aligned to 8 bytes.
std::string CheckWave64(const FileBytes& file) {
  for (uint64_t at = 40; at < file.size();) {
    unsigned char chunk[24];
    if (!file.Read(at, chunk, sizeof chunk)) return "truncated: it ends inside its header";
    const uint64_t size = Word64(chunk + 16, true);
    if (size < 24) return "corrupt: a chunk at byte " + std::to_string(at) + " gives a size of " + Bytes(size);
    if (std::memcmp(chunk, "data", 4) == 0) {
      const uint64_t held = file.size() - (at + 24);
      if (size - 24 > held) return Promise(size - 24, held);
      return {};
    }
    // A chunk before the sound that runs past the end: the sound is cut off (and the next chunk's
    // place, rounded up from a size near 2^64, would wrap round to where this one starts).
    if (size > file.size() - at) return "truncated: it ends inside its header";
    at += (size + 7) / 8 * 8;
  }
  return {};
}

// Apple CAF: chunks of a 4-byte type and a 64-bit big-endian size; a "data" chunk of size -1 runs
// to the end of the file, and opens with a 4-byte edit count.
std::string CheckCaf(const FileBytes& file) {
  for (uint64_t at = 8; at < file.size();) {
    unsigned char chunk[12];
    if (!file.Read(at, chunk, sizeof chunk)) return "truncated: it ends inside its header";
    const uint64_t size = Word64(chunk + 4, false);
    if (std::memcmp(chunk, "data", 4) == 0) {
      const uint64_t held = file.size() - (at + 12);
      if (size != UINT64_MAX && size > held && size >= 4) return Promise(size - 4, held > 4 ? held - 4 : 0);
      return {};
    }
    if (size > file.size()) return "truncated: it ends inside its header";
    at += 12 + size;
  }
  return {};
}

// Sun/NeXT AU: the sound's offset and size in its header, 0xFFFFFFFF for "size unknown".
std::string CheckAu(const FileBytes& file, const unsigned char* head) {
  const bool little = std::memcmp(head, "dns.", 4) == 0;
  const uint64_t offset = Word32(head + 4, little), size = Word32(head + 8, little);
  if (offset > file.size()) return "truncated: it ends inside its header";
  const uint64_t held = file.size() - offset;
  if (size != 0xFFFFFFFFu && size > held) return Promise(size, held);
  return {};
}

// Ogg's page checksum: CRC-32 with the polynomial 0x04C11DB7, most significant bit first, no
// reflection, starting from 0.
uint32_t OggChecksum(const unsigned char* bytes, std::size_t count, uint32_t crc) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) != 0 ? r << 1 ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  for (std::size_t i = 0; i < count; ++i) crc = crc << 8 ^ table[(crc >> 24 ^ bytes[i]) & 0xFF];
  return crc;
}

// Every page of every logical stream: its capture pattern, its length, its checksum and its place
// in its stream's sequence; and every stream ended by its final page.
std::string CheckOgg(const FileBytes& file) {
  struct Stream {
    uint32_t nextSequence;
    bool ended;
  };
  std::map<uint32_t, Stream> streams;
  std::vector<unsigned char> page;
  for (uint64_t at = 0; at < file.size();) {
    const std::string where = " at byte " + std::to_string(at);
    unsigned char header[27 + 255];
    if (!file.Read(at, header, 27)) return "truncated: it ends inside an Ogg page header" + where;
    if (std::memcmp(header, "OggS", 4) != 0) return "corrupt: no Ogg page where one should begin," + where;
    if (header[4] != 0) return "corrupt: the Ogg page" + where + " has an unknown version";
    const int segments = header[26];
    if (!file.Read(at + 27, header + 27, static_cast<std::size_t>(segments))) {
      return "truncated: it ends inside an Ogg page header" + where;
    }
    std::size_t length = 27 + static_cast<std::size_t>(segments);
    for (int s = 0; s < segments; ++s) length += header[27 + s];
    if (length > file.size() - at) {
      return "truncated: its last Ogg page" + where + " is cut short, the file holds " + Bytes(file.size() - at) +
             " of its " + std::to_string(length);
    }
    page.resize(length);
    if (!file.Read(at, page.data(), length)) return "truncated: it ends inside an Ogg page" + where;
    const uint32_t stored = Word32(page.data() + 22, true);
    std::memset(page.data() + 22, 0, 4);
    if (OggChecksum(page.data(), length, 0) != stored) return "corrupt: the Ogg page" + where + " fails its checksum";

    const int flags = header[5];
    const uint32_t serial = Word32(header + 14, true), sequence = Word32(header + 18, true);
    auto stream = streams.find(serial);
    if ((flags & 0x02) != 0) {  // the first page of a stream
      if (stream != streams.end()) return "corrupt: the Ogg page" + where + " begins a stream a second time";
      stream = streams.emplace(serial, Stream{sequence, false}).first;
    } else if (stream == streams.end()) {
      return "corrupt: the Ogg page" + where + " belongs to no stream that has begun";
    } else if (stream->second.ended) {
      return "corrupt: the Ogg page" + where + " follows the end of its stream";
    }
    if (sequence != stream->second.nextSequence) {
      return "corrupt: " + std::to_string(sequence - stream->second.nextSequence) + " Ogg page(s) missing before byte " +
             std::to_string(at);
    }
    stream->second.nextSequence = sequence + 1;
    if ((flags & 0x04) != 0) stream->second.ended = true;
    at += length;
  }
  for (const auto& [serial, stream] : streams) {
    if (!stream.ended) return "truncated: it ends before the last page of its Ogg stream";
  }
  return {};
}

// One MPEG audio frame header: its length in bytes, 0 for a free-format frame, -1 for no header.
struct MpegFrame {
  int length;
  int version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer;    // 3 Layer I, 2 Layer II, 1 Layer III (as coded)
  int rateIndex;
};

MpegFrame ParseMpegHeader(const unsigned char* h) {
  MpegFrame frame{-1, 0, 0, 0};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return frame;
  const int version = h[1] >> 3 & 3, layer = h[1] >> 1 & 3, bitrateIndex = h[2] >> 4, rateIndex = h[2] >> 2 & 3;
  const int padding = h[2] >> 1 & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 15 || rateIndex == 3) return frame;
  static constexpr int kbps[2][3][15] = {
      // MPEG-1: Layer III, II, I
      {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
      // MPEG-2 and 2.5: Layer III, II, I
      {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}}};
  static constexpr int rates[3] = {44100, 48000, 32000};
  const int rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int bitrate = kbps[version == 3 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
  frame = {0, version, layer, rateIndex};
  if (bitrate == 0) return frame;
  if (layer == 3) {
    frame.length = (12 * bitrate / rate + padding) * 4;
  } else {
    frame.length = (layer == 1 && version != 3 ? 72 : 144) * bitrate / rate + padding;
  }
  return frame;
}

// The frames one after the other from the first to the end, with ID3 and APE tags around them.
// nullopt: the file does not begin with MPEG audio.
std::optional<std::string> CheckMpeg(const FileBytes& file) {
  uint64_t at = 0;
  unsigned char h[10];
  while (file.Read(at, h, 10) && std::memcmp(h, "ID3", 3) == 0) {
    const uint64_t size = static_cast<uint64_t>(h[6] & 0x7F) << 21 | (h[7] & 0x7F) << 14 | (h[8] & 0x7F) << 7 | (h[9] & 0x7F);
    at += 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
    if (at > file.size()) return "truncated: it ends inside its ID3 tag";
  }
  // Some writers pad the tag with zero bytes beyond its declared size.
  while (file.Read(at, h, 1) && h[0] == 0) ++at;
  if (!file.Read(at, h, 4)) return at > 0 ? std::optional<std::string>("truncated: it holds no MPEG audio frame") : std::nullopt;
  const MpegFrame first = ParseMpegHeader(h);
  if (first.length < 0) return std::nullopt;  // another format, perhaps behind an ID3 tag
  // An APE tag at the end (before an ID3v1 tag, if any) found by its footer: APEv1 tags and many
  // APEv2 tags have no header for the walk below to meet where the frames end.
  uint64_t apeStart = UINT64_MAX, apeEnd = 0;
  {
    uint64_t end = file.size();
    unsigned char tail[32];
    if (end >= 128 && file.Read(end - 128, tail, 3) && std::memcmp(tail, "TAG", 3) == 0) end -= 128;
    if (end >= 32 && file.Read(end - 32, tail, sizeof tail) && std::memcmp(tail, "APETAGEX", 8) == 0 &&
        (Word32(tail + 20, true) & 0x20000000u) == 0) {
      const uint64_t size = Word32(tail + 12, true) + ((Word32(tail + 20, true) & 0x80000000u) != 0 ? 32 : 0);
      if (size >= 32 && size <= end) apeStart = end - size, apeEnd = end;
    }
  }
  for (int frames = 0; at < file.size(); ++frames) {
    if (at == apeStart) {
      at = apeEnd;
      continue;
    }
    // One read per frame: its header, or a tag where the frames end.
    unsigned char next[32] = {};
    const std::size_t held = static_cast<std::size_t>(std::min<uint64_t>(sizeof next, file.size() - at));
    if (!file.Read(at, next, held)) return "truncated: it cannot be read past byte " + std::to_string(at);
    if (std::memcmp(next, "TAG", 3) == 0 && file.size() - at == 128) return std::string();
    if (held == sizeof next && std::memcmp(next, "APETAGEX", 8) == 0) {
      // The size counts the tag's items and its 32-byte footer, so it is never less than 32.
      const uint64_t size = Word32(next + 12, true);
      if (size < 32) return "corrupt: the APE tag at byte " + std::to_string(at) + " gives a size of " + Bytes(size);
      at += size + ((Word32(next + 20, true) & 0x80000000u) != 0 ? 32 : 0);
      continue;
    }
    const std::string where = " at byte " + std::to_string(at);
    if (held < 4) return "truncated: its last MPEG frame" + where + " is cut short";
    const MpegFrame frame = ParseMpegHeader(next);
    if (frame.length < 0 || frame.version != first.version || frame.layer != first.layer ||
        frame.rateIndex != first.rateIndex) {
      return "corrupt: no MPEG audio frame where frame " + std::to_string(frames + 1) + " should begin," + where;
    }
    if (frame.length == 0) return std::string();  // free format: its frames give no length
    if (static_cast<uint64_t>(frame.length) > file.size() - at) {
      return "truncated: its last MPEG frame" + where + " is cut short, the file holds " + Bytes(file.size() - at) +
             " of its " + std::to_string(frame.length);
    }
    at += static_cast<uint64_t>(frame.length);
  }
  return std::string();
}

SoundFileCheck Checked(Container container, std::string fault) {
  SoundFileCheck check;
  check.container = container;
  check.fault = std::move(fault);
  return check;
}

}  // namespace

SoundFileCheck CheckSoundFile(const std::string& path) {
  FileBytes file(path);
  SoundFileCheck check;
  unsigned char head[12] = {};
  if (!file.Read(0, head, sizeof head)) {
    if (file.Read(0, head, 4) && std::memcmp(head, "OggS", 4) == 0) return Checked(Container::Ogg, CheckOgg(file));
    return check;
  }
  auto is = [&](const char* magic) { return std::memcmp(head, magic, 4) == 0; };
  const bool wav = (is("RIFF") || is("RIFX") || is("RF64") || is("BW64")) && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool aiff = is("FORM") && (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
  if (wav || aiff) {
    check.container = wav ? Container::Wav : Container::Aiff;
    check.fault = CheckChunks(file, head, &check.note, &check.emptyChunks, &check.containerSizes);
    // A file refused for a fault is refused as it stands.
    if (!check.fault.empty()) check.emptyChunks.clear(), check.containerSizes.clear();
    return check;
  }
  if (is("riff") && head[4] == 0x2E && head[5] == 0x91 && head[6] == 0xCF && head[7] == 0x11) {
    return Checked(Container::Wave64, CheckWave64(file));
  }
  if (is("caff")) return Checked(Container::Caf, CheckCaf(file));
  if (is(".snd") || is("dns.")) return Checked(Container::Au, CheckAu(file, head));
  if (is("OggS")) return Checked(Container::Ogg, CheckOgg(file));
  if (std::optional<std::string> mpeg = CheckMpeg(file)) return Checked(Container::Mpeg, *mpeg);
  return check;
}

SoundFileCheck CheckSoundFileHead(const std::string& head) {
  unsigned char start[12] = {};
  if (head.size() < sizeof start) return {};
  std::memcpy(start, head.data(), sizeof start);
  const bool wav = std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WAVE", 4) == 0;
  const bool aiff = std::memcmp(start, "FORM", 4) == 0 &&
                    (std::memcmp(start + 8, "AIFF", 4) == 0 || std::memcmp(start + 8, "AIFC", 4) == 0);
  if (!wav && !aiff) return {};
  const uint32_t promised = Word32(start + 4, wav);
  // 0 and all ones: a writer that did not know the length.
  if (promised == 0 || promised == 0xFFFFFFFFu) return {};
  FileBytes file(head, uint64_t{promised} + 8);
  SoundFileCheck check;
  check.fault = CheckChunks(file, start, &check.note, &check.emptyChunks, &check.containerSizes);
  // A fault may be the head's end rather than the file's, and a view needs the whole file.
  if (!check.fault.empty() || !check.emptyChunks.empty()) return {};
  check.container = wav ? Container::Wav : Container::Aiff;
  return check;
}

}  // namespace yorl::sound

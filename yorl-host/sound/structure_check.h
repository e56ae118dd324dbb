// The structure of a sound file weighed against what it promises, for the containers whose layout
// is public and whose cut or damaged files libsndfile reads as far as they go without a word:
// RIFF, RF64 and Wave64 WAV, AIFF, CAF and AU by the size of the chunk that holds the sound, Ogg
// (Vorbis, Opus, FLAC) page by page with its checksums, and MPEG audio (MP3) frame by frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yorl::sound {

enum class Container { Unknown, Wav, Aiff, Wave64, Caf, Au, Ogg, Mpeg };

// Bytes of the file: where they start and how many.
struct ByteRange {
  uint64_t at = 0;
  uint64_t length = 0;
};

// A field that gives the size of the whole container: where it is, 4 or 8 bytes wide, its byte
// order and its value.
struct SizeField {
  uint64_t at = 0;
  int width = 4;
  bool little = true;
  uint64_t value = 0;
};

struct SoundFileCheck {
  Container container = Container::Unknown;  // as the file's first bytes say
  // What is wrong, to follow "FILE is": "truncated: ..." or "corrupt: ...", empty when nothing.
  std::string fault;
  // What is odd but read as libsndfile reads it, to follow "FILE": "ends 2 bytes into a frame of
  // 4 bytes; that partial frame is left out"; empty when nothing.
  std::string note;
  // The empty chunks (size 0, a name of four printable characters) before the sound of a WAV or
  // AIFF file whose sound chunk starts 32 KiB or more into it, adjacent ones as one range, in the
  // file's order; and the fields whose size counts them (RIFF or FORM, and an RF64 file's "ds64").
  // libsndfile reads the chunks before the sound into a buffer of at most 64 KiB, and past its end
  // stops looking or misreads; the reader shows it the file without them. Empty for a file with a
  // fault.
  std::vector<ByteRange> emptyChunks;
  std::vector<SizeField> containerSizes;
};

SoundFileCheck CheckSoundFile(const std::string& path);

// The check of a RIFF WAV or an AIFF file that comes through a pipe, from its first bytes: as the
// whole file would be checked if it holds what its RIFF or FORM size promises (that it does is
// for the reader to see at its end). Container::Unknown when the head cannot tell: another
// format, a size of 0 or "unknown", a sound chunk that does not start in `head`, or a fault,
// which a check of the whole file then names.
SoundFileCheck CheckSoundFileHead(const std::string& head);

}  // namespace yorl::sound

// The structure of a sound file weighed against what it promises, for the containers whose layout
// is public and whose cut or damaged files libsndfile reads as far as they go without a word:
// RIFF, RF64 and Wave64 WAV, AIFF, CAF and AU by the size of the chunk that holds the sound, Ogg
// (Vorbis, Opus, FLAC) page by page with its checksums, and MPEG audio (MP3) frame by frame.
#pragma once

#include <string>

namespace yorl::sound {

enum class Container { Unknown, Wav, Aiff, Wave64, Caf, Au, Ogg, Mpeg };

struct SoundFileCheck {
  Container container = Container::Unknown;  // as the file's first bytes say
  // What is wrong, to follow "FILE is": "truncated: ..." or "corrupt: ...", empty when nothing.
  std::string fault;
  // What is odd but read as libsndfile reads it, to follow "FILE": "ends 2 bytes into a frame of
  // 4 bytes; that partial frame is left out"; empty when nothing.
  std::string note;
};

SoundFileCheck CheckSoundFile(const std::string& path);

}  // namespace yorl::sound

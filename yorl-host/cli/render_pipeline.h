// The render's work spread over threads: one reads and decodes the input ahead of the machines,
// one or more players run the machines (each channel's machine always on the same player, the
// calling thread being player 0), and one encodes and writes what they have played. The sound
// travels in a ring of a few chunks, each a whole number of ticks long, allocated once and
// reused: read into, played channel by channel, written out, read into again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "yorl-host/sound/resampler.h"
#include "yorl-host/sound/sound_reader.h"
#include "yorl-host/sound/sound_writer.h"

namespace yorl::cli {

class RenderPipeline {
 public:
  struct Chunk {
    const float* interleaved;  // the frames read, interleaved
    float* played;             // where channel c's played frames go: played + c * stride
    sf_count_t stride;
    sf_count_t frames;
    bool first;  // the first chunk of the render
    bool tail;   // silence after the input, for the machines to play on
  };
  // Plays one chunk's share of `player`; it may throw, which ends the render.
  using Player = std::function<void(int player, const Chunk& chunk)>;

  // Chunks hold up to `chunkFrames` frames of the input, and after its end silence of
  // `tailFrames` frames in all. A null `writer` writes nothing: the null output.
  RenderPipeline(sound::SoundReader& reader, sound::SoundWriter* writer, int channels, sf_count_t chunkFrames,
                 sf_count_t tailFrames, int players);
  ~RenderPipeline();
  RenderPipeline(const RenderPipeline&) = delete;
  RenderPipeline& operator=(const RenderPipeline&) = delete;

  // Ends the tail early, once every channel has stayed below `threshold` for `quietFrames` frames
  // in a row after the input (the tail then being a limit): --tail auto.
  void EndTailWhenQuiet(sf_count_t quietFrames, float threshold) {
    quietFrames_ = quietFrames;
    quietThreshold_ = threshold;
  }
  // Resamples what is written (render --rate); null for the machines' own rate.
  void ResampleOutput(sound::Resampler* resampler) { resampler_ = resampler; }
  // After Run: the frames written.
  sf_count_t framesWritten() const { return framesWritten_; }

  // Plays every chunk in order, player 0 on this thread, and returns once all is written; rethrows
  // the first failure of any thread. The other threads take no signals: those arrive on this
  // thread, whose handlers remove the temporary output.
  void Run(const Player& play);

 private:
  struct Slot {
    std::vector<float> interleaved;
    std::vector<float> played;
    sf_count_t frames = 0;
    bool tail = false;
  };

  void ReadAhead();
  void Play(int player);
  void WriteBehind();
  // Writes frames, through the resampler when there is one; `last` flushes it.
  void Write(const float* interleaved, sf_count_t frames, bool last);
  void Failed();  // keeps the exception being handled if it is the first
  void StopAndJoin();
  bool Halted() const { return stopping_ || failure_ != nullptr; }  // with the lock held
  uint64_t PlayedByAll() const;                                     // with the lock held

  sound::SoundReader& reader_;
  sound::SoundWriter* writer_;
  int channels_;
  sf_count_t chunkFrames_;
  sf_count_t tailFrames_;
  std::vector<Slot> slots_;
  std::vector<float> writeBuffer_;  // a chunk interleaved again for the writer
  const Player* play_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Chunks counted from the start: read >= each player's played >= written, read - written <= slots.
  uint64_t read_ = 0;
  std::vector<uint64_t> played_;
  uint64_t written_ = 0;
  bool allWritten_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;

  std::vector<std::thread> threads_;

  sf_count_t quietFrames_ = 0;  // 0: the tail runs its full length
  float quietThreshold_ = 0;
  sf_count_t quietRun_ = 0;  // written only by the writer
  sf_count_t framesWritten_ = 0;
  sound::Resampler* resampler_ = nullptr;
  std::vector<float> resampled_;
};

}  // namespace yorl::cli

/*
 * Streams sound through a ring of chunk slots: one thread reads ahead, the players fill each
 * slot's output in place, and one thread writes behind. Chunk n lives in slot n % 4, and the
 * counts read_, played_ and written_, changed under mutex_ and announced through changed_, say who
 * may touch it. Samples are used without the lock, since a count moves only after its owner is
 * done with the slot. A chunk of 0 frames marks the end, and the first exception stops the threads
 * and comes out of Run.
 */
#include "yorl-host/cli/render_pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>

namespace yorl::cli {
namespace {

// Enough chunks for the reader, the players and the writer to hold one each with one to spare.
constexpr std::size_t slotCount = 4;

// The signals that end a render; the handlers that remove its temporary file run on the thread
// that set them up, so the other threads block these.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&set, s);
  return set;
}

}  // namespace

RenderPipeline::RenderPipeline(sound::SoundReader& reader, sound::SoundWriter* writer, int channels,
                               sf_count_t chunkFrames, sf_count_t tailFrames, int players)
    : reader_(reader),
      writer_(writer),
      channels_(channels),
      chunkFrames_(chunkFrames),
      tailFrames_(tailFrames),
      slots_(slotCount),
      played_(static_cast<std::size_t>(std::max(players, 1)), 0) {
  const auto samples = static_cast<std::size_t>(chunkFrames) * channels;
  for (Slot& slot : slots_) {
    slot.interleaved.resize(samples);
    slot.played.resize(samples);
  }
  // One channel is already in the order the writer takes, so mono is written straight from the
  // slot.
  if (channels > 1) writeBuffer_.resize(samples);
}

RenderPipeline::~RenderPipeline() { StopAndJoin(); }

// Serves Run and the destructor alike; a second call finds no threads left to join.
void RenderPipeline::StopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

// Blocks until the last chunk is written or a thread fails. stopping_ and the counts are not set
// back, so a pipeline plays one render.
void RenderPipeline::Run(const Player& play) {
  play_ = &play;
  {
    // The threads inherit the signal mask in force when they start.
    sigset_t ending = EndingSignals(), before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    try {
      threads_.reserve(played_.size() + 1);
      threads_.emplace_back(&RenderPipeline::ReadAhead, this);
      threads_.emplace_back(&RenderPipeline::WriteBehind, this);
      for (int p = 1; p < static_cast<int>(played_.size()); ++p) threads_.emplace_back(&RenderPipeline::Play, this, p);
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      // Threads already started must be joined before the exception leaves, as destroying a
      // joinable std::thread ends the process.
      StopAndJoin();
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  // Player 0 is the calling thread, so its callbacks run there, with the caller's own signal mask.
  Play(0);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return allWritten_ || Halted(); });
  }
  StopAndJoin();
  if (failure_) std::rethrow_exception(failure_);
}

// Call only from a catch block, where std::current_exception still holds the error; later failures
// are dropped.
void RenderPipeline::Failed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
  changed_.notify_all();
}

// The slowest player's count; the caller holds mutex_.
uint64_t RenderPipeline::PlayedByAll() const { return *std::min_element(played_.begin(), played_.end()); }

void RenderPipeline::ReadAhead() {
  try {
    bool inputOver = false;
    sf_count_t tailDone = 0;
    for (uint64_t n = 0;; ++n) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // A slot is reused only once its former chunk is written: chunk 4 goes into slot 0 and
        // waits until written_ is 1.
        changed_.wait(lock, [&] { return Halted() || n - written_ < slots_.size(); });
        if (Halted()) return;
        slot = &slots_[n % slots_.size()];
      }
      sf_count_t frames = 0;
      if (!inputOver) {
        frames = reader_.Read(slot->interleaved.data(), chunkFrames_);
        inputOver = frames == 0;
      }
      if (inputOver) {
        // The read that finds the input over fills its slot with the tail at once. With chunks of
        // 16384 frames, a tail of 40000 gives 16384, 16384, 7232 and then 0, the end mark.
        frames = std::min(chunkFrames_, tailFrames_ - tailDone);
        tailDone += frames;
        std::fill(slot->interleaved.begin(), slot->interleaved.end(), 0.0f);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->frames = frames;
        slot->tail = inputOver;
        read_ = n + 1;
      }
      changed_.notify_all();
      if (frames == 0) return;
    }
  } catch (...) {
    Failed();
  }
}

void RenderPipeline::Play(int player) {
  try {
    for (uint64_t n = 0;; ++n) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return Halted() || n < read_; });
        if (Halted()) return;
        slot = &slots_[n % slots_.size()];
      }
      if (slot->frames == 0) return;
      (*play_)(player, {slot->interleaved.data(), slot->played.data(), chunkFrames_, slot->frames, n == 0, slot->tail});
      {
        std::lock_guard<std::mutex> lock(mutex_);
        played_[static_cast<std::size_t>(player)] = n + 1;
      }
      changed_.notify_all();
    }
  } catch (...) {
    Failed();
  }
}

void RenderPipeline::Write(const float* interleaved, sf_count_t frames, bool last) {
  if (resampler_ == nullptr) {
    if (frames > 0 && writer_ != nullptr) writer_->Write(interleaved, frames);
    framesWritten_ += frames;
    return;
  }
  resampled_.clear();
  if (frames > 0) resampler_->Process(interleaved, frames, resampled_);
  if (last) resampler_->Flush(resampled_);
  // The buffer counts samples over the channels: 96 samples in stereo are 48 frames.
  const auto count = static_cast<sf_count_t>(resampled_.size() / static_cast<std::size_t>(channels_));
  if (count > 0 && writer_ != nullptr) writer_->Write(resampled_.data(), count);
  framesWritten_ += count;
}

void RenderPipeline::WriteBehind() {
  try {
    for (uint64_t n = 0;; ++n) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
          // The end mark is never played, so waiting for the players' counts there would hang.
          return Halted() || (n < read_ && (slots_[n % slots_.size()].frames == 0 || n < PlayedByAll()));
        });
        if (Halted()) return;
        slot = &slots_[n % slots_.size()];
      }
      if (slot->frames == 0) {
        // Nothing is left to play, but the resampler may still hold the last frames.
        Write(nullptr, 0, true);
        std::lock_guard<std::mutex> lock(mutex_);
        allWritten_ = true;
        break;
      }
      const float* out = slot->played.data();
      if (channels_ > 1) {
        // Each channel was played into a row of its own, so that no two players share a cache line.
        for (sf_count_t i = 0; i < slot->frames; ++i) {
          for (int c = 0; c < channels_; ++c) writeBuffer_[i * channels_ + c] = out[c * chunkFrames_ + i];
        }
        out = writeBuffer_.data();
      }
      sf_count_t frames = slot->frames;
      bool quietEnough = false;
      if (quietFrames_ > 0 && slot->tail) {
        for (sf_count_t i = 0; i < frames && !quietEnough; ++i) {
          bool loud = false;
          // The negated comparison makes a NaN count as loud, so it cannot end the tail.
          for (int c = 0; c < channels_; ++c) loud = loud || !(std::fabs(out[i * channels_ + c]) < quietThreshold_);
          // The run carries over from chunk to chunk: with quietFrames_ 1000 and 990 quiet frames
          // behind it, a quiet start ends the output after 10 frames of this chunk.
          quietRun_ = loud ? 0 : quietRun_ + 1;
          if (quietRun_ >= quietFrames_) {
            frames = i + 1;
            quietEnough = true;
          }
        }
      }
      // Ending on quiet skips the end mark, so the resampler is flushed here.
      Write(out, frames, quietEnough);
      if (quietEnough) {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = n + 1;
        allWritten_ = true;
        stopping_ = true;  // the reader and the players need go no further
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = n + 1;
      }
      changed_.notify_all();
    }
    // Both breaks skip the notify in the loop; without this one Run could sleep on after
    // allWritten_ is set.
    changed_.notify_all();
  } catch (...) {
    Failed();
  }
}

}  // namespace yorl::cli

// One plug-in instance of a DAW format (CLAP, VST3): a session of one machine per channel, its
// values shared between the format's main and audio threads, its texts and its state.
//
// Threads. The formats' main thread creates, activates and destroys an instance and asks for texts
// and state; their audio thread plays blocks. The two meet only in atomics: a value set on the
// main thread reaches the machines at the start of the audio thread's next block (or at Activate).
// Nothing on the audio thread allocates, locks or makes a system call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "editions/common/machine_driver.h"
#include "editions/common/state.h"

namespace yorl::edition {

// A parameter change at a time within a block: sample `time` from the block's start.
struct Change {
  uint32_t time;
  int index;
  uint32_t raw;
};

class Instance {
 public:
  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { Destroy(); }

  // [main-thread] One machine per channel (1..MaxChannels), each created and initialised, and a
  // use of the one machine that gives the library's texts; every value at its declared default.
  // False when a machine cannot be had (the instance is then empty).
  bool Create(int channels);
  void Destroy();  // [main-thread]
  int Channels() const { return session_.Channels(); }  // [thread-safe] fixed from Create to Destroy

  // [main-thread] Starts every channel's machine afresh (Initialize) and applies every value at
  // once; texts in ticks then reckon with `sampleRate`. Deactivate only marks it inactive.
  void Activate(double sampleRate);
  void Deactivate() { active_.store(false, std::memory_order_release); }  // [main-thread]
  bool Active() const { return active_.load(std::memory_order_acquire); }  // [thread-safe]

  // [thread-safe] The current raw value.
  uint32_t Value(int index) const { return values_[index].load(std::memory_order_relaxed); }
  // [main-thread] Setting values (state, presets, a change while the audio thread is idle). A
  // value set here reaches the machines at the next block or flush.
  void SetValue(int index, uint32_t raw);
  void LoadSetting(int settingIndex);  // [main-thread] every value of one of the machine's named settings

  // [main-thread] The machine's own text for `raw` (the current values given for the others), as
  // the machine shows it right after all values are applied at once, with its declared quantity
  // beside it in the unit the text does not show ("0.5 ticks 62.5 ms", "50.0% -6.0 dB"; a
  // coefficient as it is); the raw number when the machine has no text. Always zero-terminated
  // within `size`.
  void Text(int index, uint32_t raw, char* text, size_t size);
  // [main-thread] Typed text to a raw value, as ParseTypedText reads it (typed_text.h) at the
  // DAW's rate and tempo, the current value first among those that show it. False when none fits.
  bool Parse(int index, const char* text, uint32_t* raw);

  // [main-thread] The state (state.h): SaveState returns the length the state needs and writes it
  // when `capacity` allows; LoadState takes a whole state or refuses all of it (false, nothing
  // changed), its values applied at the next block (or at Activate).
  static constexpr size_t MaxStateSize = edition::MaxStateSize;
  size_t SaveState(char* out, size_t capacity) const;
  bool LoadState(const char* data, size_t size);

  // [thread-safe] The DAW's tempo, for the texts in ticks, and the samples per tick that it gives
  // at the rate of the last Activate. The channels' machines take it at the next ApplyQueued.
  void SetTempo(double beatsPerMinute);
  int32_t CurrentSamplesPerTick() const;
  // [thread-safe] The sample rate of the last Activate (the default before one).
  double SampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }

  // The output's level for an editor's LED: while watched, each span played stores the largest
  // magnitude of its output samples (NaNs ignored) as one relaxed atomic; unwatched, Play costs
  // nothing more. [main-thread] WatchLevel; [thread-safe] Level.
  void WatchLevel(bool watched) { levelWatched_.store(watched, std::memory_order_relaxed); }
  const std::atomic<float>& Level() const { return level_; }

  // ---- [audio-thread] (or the main thread while no block plays), while active.

  // Plays `frames` samples of every channel from `inputs` to `outputs` (the same buffers or
  // others; a null input is silence), taking each change from `next(Change&)`, which gives them
  // in time order and returns false after the last. A change applies from its time on: the block
  // is cut there; all changes at one time go in one ApplyParameters; a change at or after the
  // block's end applies after the block. A block of 0 frames applies its changes only (a flush).
  template <class NextChange>
  void Play(const float* const* inputs, float* const* outputs, uint32_t frames, NextChange&& next);
  // The steps of Play, for a format that walks its events itself.
  void Queue(int index, uint32_t raw);  // a change, applied by the next ApplyQueued
  void ApplyQueued();                   // the queued changes and those of the main thread, at once
  // Plays samples offset..offset+count of every channel with the values applied so far.
  void PlaySpan(const float* const* inputs, float* const* outputs, uint32_t offset, uint32_t count);
  // Starts every channel's machine afresh and applies every value (a format's reset).
  void Reset();
  // CurrentSamplesPerTick, worked out again only when the rate or the tempo has moved.
  int32_t PlayingSamplesPerTick();

 private:
  void StartChannels();
  void CurrentValues(uint32_t* values) const;

  MachineSession session_;
  bool hasTextMachine_ = false;  // holds one use of the library's text machine

  std::atomic<bool> active_{false};
  std::atomic<uint32_t> values_[MaxParameters] = {};
  std::atomic<uint32_t> changedOnMain_{0};  // one bit per parameter set on the main thread since the last apply
  std::atomic<double> sampleRate_{DefaultSampleRate};
  std::atomic<double> beatsPerMinute_{DefaultBeatsPerMinute};
  std::atomic<bool> levelWatched_{false};
  std::atomic<float> level_{0.0f};

  // The audio thread's own.
  uint32_t queuedMask_ = 0;
  uint32_t queued_[MaxParameters] = {};
  double tickRate_ = 0.0, tickTempo_ = 0.0;  // what tickSamples_ was worked out from
  int32_t tickSamples_ = 1;
};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free &&
              std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free);
static_assert(MaxParameters <= 32, "one bit per parameter in a word");

template <class NextChange>
void Instance::Play(const float* const* inputs, float* const* outputs, uint32_t frames, NextChange&& next) {
  Change change{};
  bool have = next(change);
  uint32_t position = 0;
  for (;;) {
    while (have && (change.time <= position || position == frames)) {
      Queue(change.index, change.raw);
      have = next(change);
    }
    ApplyQueued();
    if (position == frames) return;
    const uint32_t end = have && change.time < frames ? change.time : frames;
    PlaySpan(inputs, outputs, position, end - position);
    position = end;
  }
}

}  // namespace yorl::edition

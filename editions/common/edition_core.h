// The shared core of the DAW editions (CLAP, VST3): what one plug-in instance is, made from the
// machine's record (edition.h) and descriptor alone.
//
//   ids          a parameter's id is its index; class ids are name-based UUIDs of the URI
//   values       a parameter's value in the format is its raw value (whole numbers, stepped, the
//                declared range and default); VST3's normalized value maps onto the same steps
//   texts        the machine's own text for any value, at the DAW's tempo with 4 ticks per beat;
//                typed text read back as the machine's text, a raw value or a number with its unit
//   processing   one machine per channel; the block is cut at every time that carries changes and
//                the changes of one time reach the machines in one ApplyParameters, every other
//                field at its noValue
//   state        the raw values by parameter symbol, as text
//
// Threads. The formats' main thread creates, activates and destroys an instance and asks for texts
// and state; their audio thread plays blocks. The two meet only in atomics: a value set on the
// main thread reaches the machines at the start of the audio thread's next block (or at Activate).
// Nothing on the audio thread allocates, locks or makes a system call. Each function says who may
// call it, as CLAP's headers do: [main-thread], [audio-thread] (or the main thread while no block
// plays), [thread-safe] (any thread, at any time).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "editions/common/edition.h"

namespace yorl::edition {

inline constexpr int MaxChannels = 2;
inline constexpr int TicksPerBeat = 4;
inline constexpr double DefaultBeatsPerMinute = 120.0;
// The rate that texts in ticks assume before the DAW says its own (Activate).
inline constexpr double DefaultSampleRate = 44100.0;

// ---- Ids: fixed by the machine's declaration, never to change (tests/editions pins them).

// A parameter's id in every format is its index in the descriptor. Ids from EditionIdBase up are
// the formats' own (a VST3 program list's parameter, say); no machine has that many parameters.
// Everything down to the machine's commands reads constant data only: [thread-safe].
inline constexpr uint32_t EditionIdBase = 0x40000000u;
inline constexpr uint32_t ParameterId(int index) { return static_cast<uint32_t>(index); }
// The parameter with `id`, or -1.
int ParameterIndexOfId(uint32_t id);

// An RFC 4122 name-based UUID (version 5: SHA-1, in the URL namespace) of `name`, in the RFC's
// byte order (the first byte is the top byte of time_low).
void NameBasedUuid(const char* name, uint8_t uuid[16]);
// The UUID of the edition's URI followed by `suffix`: "" for the plug-in itself, any other suffix
// ("#controller") for further classes of a format.
void EditionUuid(const char* suffix, uint8_t uuid[16]);

// ---- Parameters and their values.

int ParameterCount();
const ParameterDescriptor& Parameter(int index);
const char* Symbol(int index);
// The parameter whose symbol is the `length` bytes at `symbol`, or -1.
int ParameterIndexOfSymbol(const char* symbol, size_t length);

// The format's value of a parameter is its raw value, a whole number in minValue..maxValue.
// A value from the DAW: the nearest whole number (halves away from zero), clamped to the range;
// NaN and infinities give the default (as the LV2 edition reads its control ports).
uint32_t RawFromPlain(double value, int index);
// The steps between minValue and maxValue (VST3's stepCount).
int32_t StepCount(int index);
// VST3's normalized value 0..1: raw = minValue + round(normalized * StepCount), clamped.
double NormalizedFromRaw(uint32_t raw, int index);
uint32_t RawFromNormalized(double normalized, int index);

// Samples per tick at a tempo, 4 ticks per beat: rounded down, at least 1 (as yorl-host reckons
// it); a tempo that is not a positive number counts as 120 BPM.
int32_t SamplesPerTick(double sampleRate, double beatsPerMinute);

// ---- The machine's commands.

// [thread-safe] The text that the machine's "About" command shows, or null when it has none. The
// first call runs the command on a machine of its own, while any other caller waits: a format's
// entry makes it when the library is initialised, never the audio thread; later calls only read.
const char* AboutText();

// ---- One plug-in instance.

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
  int Channels() const { return channels_; }  // [thread-safe] fixed from Create to Destroy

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
  // the machine shows it right after all values are applied at once; the raw number when the
  // machine has no text. Always zero-terminated within `size`.
  void Text(int index, uint32_t raw, char* text, size_t size);
  // [main-thread] Typed text to a raw value. In order: a text the machine shows for one or more
  // raw values (the current value when it is one of them, else the one whose quantity is nearest
  // the text's, else the middle one); a whole number, the raw value (refused outside the range); a
  // quantity with a unit that the parameter's declared quantity has ("125ms", "0.5 s", "5512
  // samples", "2 ticks", "1 beat" at the DAW's rate and tempo; "60%", "-6dB", "0.5" for a gain; a
  // plain number for a coefficient), the raw value nearest it; a number with the unit of the
  // machine's texts, the raw value whose text is nearest. False when none fits.
  bool Parse(int index, const char* text, uint32_t* raw);

  // [main-thread] The state, as text: the URI on the first line, then "symbol=raw" per parameter,
  // each line ended by a newline. SaveState returns the length the state needs (without a
  // terminating zero) and writes it when `capacity` allows. LoadState takes such a text whole: it
  // names every parameter and its last line ends in a newline, so that a state cut anywhere
  // (inside a number, or between lines) is told from a whole one. Anything else refuses all of it
  // (false, nothing changed): a cut state, a line of another URI, an unknown form, a value outside
  // the range. Lines of unknown symbols are passed over; "\r\n" ends a line too.
  static constexpr size_t MaxStateSize = 1024;
  size_t SaveState(char* out, size_t capacity) const;
  bool LoadState(const char* data, size_t size);

  // [thread-safe] The DAW's tempo, for the texts in ticks, and the samples per tick that it gives
  // at the rate of the last Activate. The channels' machines take it at the next ApplyQueued.
  void SetTempo(double beatsPerMinute);
  int32_t CurrentSamplesPerTick() const;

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
  void Run(const float* const* inputs, float* const* outputs, uint32_t offset, uint32_t count);
  // Starts every channel's machine afresh and applies every value (a format's reset).
  void Reset();

 private:
  void WriteField(MachineBase* machine, int index, uint32_t raw) const;
  void StartChannels();
  uint32_t TextCandidates(int index, const char* wanted, size_t length, uint32_t* raw);

  int channels_ = 0;
  MachineBase* machines_[MaxChannels] = {};
  bool hasTextMachine_ = false;  // holds one use of the library's text machine
  HostTiming timing_{};  // the channels' machines': written where they are driven, never by SetTempo
  int parameterCount_ = 0;
  int fieldOffset_[MaxParameters] = {};

  std::atomic<bool> active_{false};
  std::atomic<uint32_t> values_[MaxParameters] = {};
  std::atomic<uint32_t> changedOnMain_{0};  // one bit per parameter set on the main thread since the last apply
  std::atomic<double> sampleRate_{DefaultSampleRate};
  std::atomic<double> beatsPerMinute_{DefaultBeatsPerMinute};

  // The audio thread's own.
  uint32_t queuedMask_ = 0;
  uint32_t queued_[MaxParameters] = {};
};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free &&
              std::atomic<double>::is_always_lock_free);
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
    Run(inputs, outputs, position, end - position);
    position = end;
  }
}

}  // namespace yorl::edition

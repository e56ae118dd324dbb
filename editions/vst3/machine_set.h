// What the VST3 edition does with the machines themselves, apart from the format: one machine per
// channel driven as the host drives a machine, raw values against VST3's normalized ones, the
// machine's own texts, typed text, and the state by parameter symbol.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "lv2/edition.h"

namespace yorl::vst3 {

inline constexpr int MaxChannels = 2;
inline constexpr int MaxParameters = lv2::MaxParameters;

const lv2::Edition& ThisEdition();
const ParameterDescriptor& Parameter(int index);
int ParameterCount();

// Raw value <-> VST3's normalized value: the raw range spread evenly over 0..1, one step per raw value.
uint32_t RawOfNormalized(int index, double normalized);
double NormalizedOfRaw(int index, uint32_t raw);
int32_t StepCount(int index);

// Samples per tick at `bpm` with 4 ticks per beat, rounded down, at least 1; as yorl-host reckons it.
int32_t SamplesPerTick(double sampleRate, double bpm);

// The machine's text for a raw value, as the machine shows it after ApplyParameters with it, at
// `samplesPerTick`; written into `text` (at least ValueTextSize bytes). Main thread only: it takes
// a lock around the plug-in's shared text buffer. False when no machine could be had.
bool TextOfRaw(int index, uint32_t raw, int32_t samplesPerTick, char* text);
// The raw value that a typed text stands for: a whole number within the range, or a text that
// exactly one raw value shows. False when it stands for none.
bool RawOfText(int index, const char* text, int32_t samplesPerTick, uint32_t* raw);

// The state: one line "symbol=raw" per parameter. Reading takes each known symbol with a value in
// its range and leaves the others as they are; false when nothing in it is a known parameter.
size_t WriteState(const uint32_t* raw, char* text, size_t capacity);
bool ReadState(const char* text, size_t length, uint32_t* raw);

// The machines of one instance, one per channel. Created and destroyed on the main thread; the rest
// is the audio thread's and allocates nothing.
class MachineSet {
 public:
  bool Create(int channels, int32_t samplesPerTick);  // Initialize included; false leaves none
  void Destroy();
  int channels() const { return channels_; }
  void SetSamplesPerTick(int32_t samplesPerTick);
  // One ApplyParameters on every machine: parameter i takes raw[i] where changed[i], every other
  // field its noValue.
  void Apply(const uint32_t* raw, const bool* changed);
  // `count` samples of each channel's buffer, in place, both mode bits.
  void Process(float* const* buffers, int channels, uint32_t offset, uint32_t count);

 private:
  MachineBase* machines_[MaxChannels] = {};
  HostTiming timing_{};
  int channels_ = 0;
};

}  // namespace yorl::vst3

// The machine driver: what every edition (LV2, CLAP, VST3, web, the editors) does with a machine,
// written once. An edition's adapter only translates its format's calls into these.
//
//   session      the channels' machines of one plug-in instance, made by the machine's own
//                CreateMachine, with one HostTiming and the host services the edition gives
//   values       a format's number as a raw value (RawFromPlain); a raw value written into the
//                value block's field (its offset and width from the descriptor), or the field's
//                noValue; one ApplyParameters per machine for all the fields written
//   playing      a channel's input copied to its output (silence for none), then ProcessBlock in
//                place with both mode bits, cut where a machine's 32-bit count would overflow; all
//                channels at once through the machine's channels form where it offers one
//   timing       samples per tick at a tempo, 4 ticks per beat, as yorl-host reckons it
//
// Threads: a session is one object of one thread at a time; the edition says which (its adapter
// tags each call). The free functions read constant data only: [thread-safe].
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "frame/named_setting.h"

namespace yorl::edition {

inline constexpr int MaxParameters = NamedSettingMaxValues;
inline constexpr int MaxChannels = 2;
inline constexpr int TicksPerBeat = 4;
inline constexpr double DefaultBeatsPerMinute = 120.0;
// The rate that texts in ticks assume before the DAW says its own.
inline constexpr double DefaultSampleRate = 44100.0;

// A machine's optional form that plays a block of each of `channels` of its machines in one pass,
// bit for bit as each machine's own ProcessBlock(samples[c], count, mode) would, with the same
// history after; the result is ProcessBlock's. The machines are distinct and their blocks do not
// overlap. A machine class offers it in its edition record (edition.h, ChannelsFormOf).
using ProcessChannelsFunction = bool (*)(MachineBase* const* machines, float* const* samples, int32_t channels,
                                         int32_t count, int32_t mode);

// [thread-safe] Samples per tick at a tempo, 4 ticks per beat: rounded down, at least 1 (as
// yorl-host reckons it); a tempo that is not a positive number counts as 120 BPM.
int32_t SamplesPerTick(double sampleRate, double beatsPerMinute);

// [thread-safe] A value from a format as a raw value: the nearest whole number (halves away from
// zero), clamped to the parameter's range; NaN and infinities give the default. Every host thus
// gives a machine the same values.
uint32_t RawFromPlain(double value, const ParameterDescriptor& parameter);
// [thread-safe] A raw value clamped to the parameter's range.
uint32_t RawInRange(uint32_t raw, const ParameterDescriptor& parameter);

// [thread-safe] The larger of `peak` and the largest magnitude among `count` samples, NaNs
// ignored: the output's level that an editor's LED shows.
float PeakOf(const float* samples, uint32_t count, float peak);

// [thread-safe] Host services for machines that no user sees: ShowMessage shows nothing. The
// machines call it only from RunCommand, which no format reaches on a channel's machine.
HostServices* SilentServices();

// Host services whose ShowMessage keeps the text for the caller: `services` comes first, so that
// the machine's pointer to it is a pointer to the keeper.
struct MessageKeeper {
  MessageKeeper();
  HostServices services;
  const char* message = nullptr;  // the last text shown (the plug-in's static data), or null
};

class MachineSession {
 public:
  MachineSession() = default;
  MachineSession(const MachineSession&) = delete;
  MachineSession& operator=(const MachineSession&) = delete;
  ~MachineSession() { End(); }

  // One machine per channel (1..MaxChannels) from `create`, each given the session's timing at
  // `samplesPerTick` and `services` (which must outlive the session); not yet initialised.
  // `channelsForm`, when given, plays two or more channels at once. False, with no machine left,
  // when a machine cannot be had or the descriptor has more parameters than a session holds.
  bool Begin(const MachineDescriptor& descriptor, CreateMachineFunction create, int channels,
             HostServices* services, int32_t samplesPerTick, ProcessChannelsFunction channelsForm = nullptr);
  // Every machine deleted through entry 0 of its table.
  void End();
  bool Begun() const { return channels_ > 0; }
  int Channels() const { return channels_; }
  int ParameterCount() const { return parameterCount_; }
  const ParameterDescriptor& Parameter(int index) const { return *descriptor_->parameters[index]; }
  MachineBase* Machine(int channel) const { return machines_[channel]; }

  // Initialize on every machine: the starting state, before anything else and to start afresh.
  void Initialize();
  // The timing every machine reads, at least 1 sample per tick.
  void SetSamplesPerTick(int32_t samplesPerTick) { timing_.samplesPerTick = samplesPerTick < 1 ? 1 : samplesPerTick; }

  // Writes `raw` into parameter `index`'s field of every machine's value block (the field's low
  // byte, and its high byte for a word); `index` must be a parameter of the descriptor.
  void WriteValue(int index, uint32_t raw);
  void WriteNoValue(int index) { WriteValue(index, static_cast<uint32_t>(Parameter(index).noValue)); }
  // ApplyParameters on every machine: each takes the fields that are not their noValue.
  void Apply();

  // `count` samples of a channel from `input` (null: silence; it may be `output`) into `output`,
  // processed in place with both mode bits.
  void Play(int channel, const float* input, float* output, uint32_t count);
  // The same for every channel at once: samples offset..offset+count of each, from `inputs` (null,
  // or a null channel: silence; a channel may be its output) into `outputs`, in one pass of the
  // channels form where the machine offers one, else channel by channel. The same bits either way.
  void PlayChannels(const float* const* inputs, float* const* outputs, uint32_t offset, uint32_t count);

 private:
  const MachineDescriptor* descriptor_ = nullptr;
  MachineBase* machines_[MaxChannels] = {};
  ProcessChannelsFunction channelsForm_ = nullptr;
  int channels_ = 0;
  int parameterCount_ = 0;
  HostTiming timing_{};
  uint16_t fieldOffset_[MaxParameters] = {};
};

}  // namespace yorl::edition

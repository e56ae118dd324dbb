// Small, well-behaved test machine for the command-line host, and its deliberately faulty twins.
//
// `TestGain` scales its input and delays it by a few samples: "Gain" is a two-byte value with a
// text that many raw values share, "Delay" a one-byte value whose text names each raw value once.
// `FaultyAllocator` allocates in every `ProcessBlock`; `FaultyTexts` answers `ParameterText` for
// any index at all; `FaultyCrash` crashes when asked for a text outside the range; `FaultyHang`
// never returns from `ProcessBlock`; `FaultyLongText` gives a text longer than valueText;
// `FaultyExit` ends its process in its third `ProcessBlock`. Each plug-in exports one of them.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "frame/machine_base.h"

namespace yorl::test {

inline constexpr ParameterDescriptor gainParameter = {
    ParameterTypeWord, "Gain", "Gain, 32767 being unity", 0, 65534, 65535, ParameterFlagsDefault, 32767};
inline constexpr ParameterDescriptor delayParameter = {
    ParameterTypeByte, "Delay", "Delay in samples", 0, 200, 255, ParameterFlagsDefault, 0};
inline constexpr const ParameterDescriptor* gainParameters[] = {&gainParameter, &delayParameter};

constexpr MachineDescriptor GainDescriptor(const char* name, const char* shortName) {
  return {MachineKindEffect, MachineInterfaceVersion, 0, 0, 0, 2, 0, gainParameters, 0, nullptr,
          name, shortName, "Yorl", nullptr};
}

struct GainValues {
  uint16_t gain;
  uint8_t delay;
};

// Shared body; `Machine` is the class whose operation table the machine carries.
template <class Machine>
struct GainMachine : MachineBase {
  static constexpr int32_t HistoryLength = 256;  // above the largest delay

  GainValues parameterValues;
  float gain = 1.0f;
  int32_t delaySamples = 0;
  float history[HistoryLength] = {};
  int32_t writeIndex = 0;

  GainMachine() : MachineBase(&MachineTable<Machine>::operations, &parameterValues) {}

  void Initialize(uint32_t) {
    gain = 1.0f;
    delaySamples = 0;
    writeIndex = 0;
    for (float& h : history) h = 0.0f;
  }

  void ApplyParameters() {
    if (parameterValues.gain != gainParameter.noValue) gain = static_cast<float>(parameterValues.gain / 32767.0);
    if (parameterValues.delay != delayParameter.noValue) delaySamples = parameterValues.delay;
  }

  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    if (mode == 0) return false;
    for (int32_t i = 0; i < count; ++i) {
      float x = (mode & ModeInput) ? samples[i] : 0.0f;
      history[writeIndex] = x;
      if (mode & ModeOutput) {
        samples[i] = gain * history[(writeIndex - delaySamples + HistoryLength) % HistoryLength];
      }
      writeIndex = (writeIndex + 1) % HistoryLength;
    }
    return (mode & ModeOutput) != 0;
  }

  const char* ParameterText(int32_t parameterIndex, int32_t) {
    if (parameterIndex == 0) return FormatValueText(gain * 100.0, 1, "%");
    if (parameterIndex == 1) return FormatValueText(delaySamples, 0, " smp");
    return nullptr;
  }
};

struct TestGain : GainMachine<TestGain> {};

struct FaultyAllocator : GainMachine<FaultyAllocator> {
  void* scratch = nullptr;
  ~FaultyAllocator() { std::free(scratch); }
  // The fault: a fresh block of storage for every call.
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    std::free(scratch);
    scratch = std::malloc(static_cast<std::size_t>(count) * sizeof(float));
    return GainMachine::ProcessBlock(samples, count, mode);
  }
};

struct FaultyTexts : GainMachine<FaultyTexts> {
  // The fault: every index past the first is taken for the delay.
  const char* ParameterText(int32_t parameterIndex, int32_t) {
    if (parameterIndex == 0) return FormatValueText(gain * 100.0, 1, "%");
    return FormatValueText(delaySamples, 0, " smp");
  }
};

struct FaultyCrash : GainMachine<FaultyCrash> {
  // The fault: an index outside the range reads through a null reference.
  const char* ParameterText(int32_t parameterIndex, int32_t value) {
    if (parameterIndex < 0 || parameterIndex > 1) {
      static const char* volatile missing = nullptr;
      return FormatValueText(*missing, 0);
    }
    return GainMachine::ParameterText(parameterIndex, value);
  }
};

struct FaultyHang : GainMachine<FaultyHang> {
  // The fault: a loop that never ends.
  bool ProcessBlock(float*, int32_t, int32_t) {
    for (volatile int forever = 1; forever != 0;) {
    }
    return false;
  }
};

struct FaultyLongText : GainMachine<FaultyLongText> {
  // The fault: the delay's text does not fit the 16 bytes of valueText.
  const char* ParameterText(int32_t parameterIndex, int32_t value) {
    static const char longText[] = "a text far longer than sixteen bytes";
    if (parameterIndex == 1) return longText;
    return GainMachine::ParameterText(parameterIndex, value);
  }
};

struct FaultyExit : GainMachine<FaultyExit> {
  int32_t blocks = 0;
  // The fault: the process ends under the host in the third block.
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    if (++blocks == 3) std::_Exit(3);
    return GainMachine::ProcessBlock(samples, count, mode);
  }
};

}  // namespace yorl::test

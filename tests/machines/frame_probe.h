// Test machines for the frame, with a two-byte and a one-byte parameter.
//
// `FrameProbe` records what `ApplyParameters` took from each field; `FrameBare` replaces nothing
// and so answers every operation with the frame's default.
#pragma once

#include <cstdint>

#include "frame/machine_base.h"

namespace yorl::test {

// The no-change value 65535 lies just past the largest setting, 65534, so the two cannot be
// confused; the byte parameter does the same with 255 and 254.
inline constexpr ParameterDescriptor wordParameter = {
    ParameterTypeWord, "Word", "A two-byte parameter", 0, 65534, 65535, ParameterFlagsDefault, 1000};
inline constexpr ParameterDescriptor byteParameter = {
    ParameterTypeByte, "Byte", "A one-byte parameter", 0, 254, 255, ParameterFlagsDefault, 10};
// The order sets the indices that ParameterText answers to: 0 is the word, 1 the byte.
inline constexpr const ParameterDescriptor* probeParameters[] = {&wordParameter, &byteParameter};

inline constexpr MachineDescriptor probeDescriptor = {
    MachineKindEffect, MachineInterfaceVersion, 0, 0, 0, 2, 0, probeParameters, 0, nullptr,
    "Frame Probe",     "Probe",                 "Yorl", nullptr};

// The fields stand in the order of probeParameters, the word at offset 0 and the byte at offset 2.
struct ProbeValues {
  uint16_t word;
  uint8_t byte;
};

struct FrameProbe : MachineBase {
  ProbeValues parameterValues;
  int32_t wordApplied = 0;
  int32_t byteApplied = 0;
  uint32_t lastWord = 0;
  uint32_t lastByte = 0;

  // The base is constructed before parameterValues, so only the address is passed here.
  FrameProbe() : MachineBase(&MachineTable<FrameProbe>::operations, &parameterValues) {}

  void ApplyParameters() {
    // Each field is judged alone: word 65535 with byte 10 leaves wordApplied and lastWord as they
    // were and raises only byteApplied.
    if (parameterValues.word != wordParameter.noValue) {
      ++wordApplied;
      lastWord = parameterValues.word;
    }
    if (parameterValues.byte != byteParameter.noValue) {
      ++byteApplied;
      lastByte = parameterValues.byte;
    }
  }

  // The value argument is ignored: after 65534 is applied, index 0 gives "65534" whatever value is
  // passed.
  const char* ParameterText(int32_t parameterIndex, int32_t) {
    if (parameterIndex == 0) return FormatValueText(lastWord, 0);
    if (parameterIndex == 1) return FormatValueText(lastByte, 0);
    return nullptr;
  }
};

struct FrameBare : MachineBase {
  ProbeValues parameterValues;
  FrameBare() : MachineBase(&MachineTable<FrameBare>::operations, &parameterValues) {}
};

}  // namespace yorl::test

// The gain machine: one parameter, "Gain", that scales every sample by v / 32768 (32768 is unity).
#pragma once

#include <cstdint>

#include "frame/machine_base.h"

namespace yorl {

extern const ParameterDescriptor gainParameter;
extern const MachineDescriptor gainDescriptor;
// What names it, in its descriptor and for its named settings.
inline constexpr MachineIdentity gainIdentity = {.name = "Yorl Gain", .shortName = "Gain", .author = "Yorl"};

// The factor that raw value `v` sets: exact in float.
constexpr float GainOfRaw(uint32_t v) { return static_cast<float>(v * 0x1p-15); }

struct GainMachine : MachineBase {
  // The host's value block: one two-byte field.
  struct ParameterValues {
    uint16_t gain;
  };

  float gain = 1.0f;
  ParameterValues parameterValues;

  GainMachine() : MachineBase(&MachineTable<GainMachine>::operations, &parameterValues) { Initialize(0); }

  void Initialize(uint32_t hostValue);
  void ApplyParameters();
  bool ProcessBlock(float* samples, int32_t count, int32_t mode);
  const char* ParameterText(int32_t parameterIndex, int32_t value);
};

}  // namespace yorl

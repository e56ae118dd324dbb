// The coefficient filter machine: one direct-form-I second-order section,
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2),
// whose five parameters set the z-domain coefficients directly.
//
// Raw values run from 0 to 65534 around the zero point 32767. b0, b1 and b2 step by 2^-14; a2 steps
// by 2^-15; "a1 % 1+a2" sets a1 as a fraction of 1 + a2, also in steps of 2^-15, so that
// |a2| < 1 and |a1| < 1 + a2 always hold and both poles stay inside the unit circle.
#pragma once

#include <cstdint>

#include "frame/machine_base.h"

namespace yorl {

// The plug-in's constant records.
extern const ParameterDescriptor b0Parameter;
extern const ParameterDescriptor a1Parameter;
extern const ParameterDescriptor b1Parameter;
extern const ParameterDescriptor a2Parameter;
extern const ParameterDescriptor b2Parameter;
extern const MachineDescriptor coefficientFilterDescriptor;
// What names it, in its descriptor and for its named settings.
inline constexpr MachineIdentity coefficientFilterIdentity = {.name = "Yorl Tavrin", .shortName = "Tvr", .author = "Yorl"};

struct CoefficientFilter : MachineBase {
  // The host's value block: five two-byte fields in parameter order.
  struct ParameterValues {
    uint16_t b0;
    uint16_t a1;  // "a1 % 1+a2"
    uint16_t b1;
    uint16_t a2;
    uint16_t b2;
  };

  float b0;  // gain of the current input
  float a1;  // gain of y1, subtracted
  float b1;  // gain of x1
  float a2;  // gain of y2, subtracted
  float b2;  // gain of x2
  ParameterValues parameterValues;
  float x1;  // previous input
  float x2;  // input before x1
  float y1;  // previous output
  float y2;  // output before y1

  // A new machine already holds the starting state; the value block stays the host's.
  CoefficientFilter() : MachineBase(&MachineTable<CoefficientFilter>::operations, &parameterValues) {
    Initialize(0);
  }

  void Initialize(uint32_t hostValue);
  void ApplyParameters();
  bool ProcessBlock(float* samples, int32_t count, int32_t mode);
  const char* ParameterText(int32_t parameterIndex, int32_t value);
};

static_assert(sizeof(CoefficientFilter::ParameterValues) == 10);

// Plays one block on each of `channels` machines, as machines[c]->ProcessBlock(samples[c], count,
// mode) would, with the same bits and the same history after, but two channels side by side in
// each pass of the recursion (SSE2's two lanes of double), so that a stereo frame costs about
// what a mono sample does. The result is ProcessBlock's. The machines are distinct and their
// blocks do not overlap. Allocates nothing.
bool ProcessChannels(CoefficientFilter* const* machines, float* const* samples, int32_t channels, int32_t count,
                     int32_t mode);

}  // namespace yorl

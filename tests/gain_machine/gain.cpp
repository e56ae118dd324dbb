#include "machines/gain/gain.h"

#include "frame/x86_nan.h"

namespace yorl {

void GainMachine::Initialize(uint32_t) { gain = 1.0f; }

void GainMachine::ApplyParameters() {
  if (parameterValues.gain != gainParameter.noValue) gain = GainOfRaw(parameterValues.gain);
}

// In place; without input the output is silence. The product in double, exact for two floats and
// rounded once to float as float's own product is, so that an infinity at a gain of 0 gives x86's
// NaN on ARM as well (frame/x86_nan.h).
bool GainMachine::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  if ((mode & ModeOutput) == 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    samples[i] = (mode & ModeInput) != 0 ? static_cast<float>(X86Multiply(samples[i], gain)) : 0.0f;
  }
  return true;
}

const char* GainMachine::ParameterText(int32_t parameterIndex, int32_t) {
  return parameterIndex == 0 ? FormatValueText(gain, 4) : nullptr;
}

}  // namespace yorl

#include "bounce/bounce_echo.h"

#include <cstdlib>

namespace yorl {

BounceEcho::~BounceEcho() { std::free(ring); }

bool BounceEcho::AcquireStorage() {
  ring = static_cast<float*>(std::malloc(sizeof(float) * RingLength));
  return ring != nullptr;
}

void BounceEcho::Initialize(uint32_t) {
  attenuation = 128;
  delaySamples = 5512;
  writeIndex = 0;
  for (int32_t i = 0; i < RingLength; ++i) ring[i] = 0.0f;
}

void BounceEcho::ApplyParameters() {
  if (parameterValues.attenuation != attenuationParameter.noValue) {
    attenuation = parameterValues.attenuation;
  }
  if (parameterValues.deltaT != deltaTParameter.noValue) {
    delaySamples = static_cast<int32_t>(parameterValues.deltaT * DeltaTFactor);
  }
}

bool BounceEcho::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  if (mode == 0) return false;
  const bool input = (mode & ModeInput) != 0;
  const bool output = (mode & ModeOutput) != 0;
  for (int32_t i = 0; i < count; ++i) {
    const float x = input ? samples[i] : 0.0f;
    ring[writeIndex] = x;
    if (--writeIndex < 0) writeIndex = RingLength - 1;
    if (!output) continue;

    // The tap train, worked out afresh from the current settings. Spacing and gain both shrink
    // by r at every tap; the train ends once the next spacing, d * g, is one sample or less.
    const float r = static_cast<float>(attenuation) * (1.0f / 256.0f);
    const float d = static_cast<float>(delaySamples);
    double a = x;
    double g = 1.0;
    int32_t f = 0;
    do {
      // Within the declared ranges attenuation * f stays below 2^31; the 64-bit product only
      // matters above them (attenuation 193..254), where the distances may pass the ring's
      // length (though never 128 x 88200) and are taken modulo it.
      f = delaySamples + static_cast<int32_t>(int64_t{attenuation} * f / 256);
      g = g * r;
      a = a + g * ring[(writeIndex + 1 + f) % RingLength];
    } while (d * g > 1.0);
    samples[i] = static_cast<float>(a);
  }
  return output;
}

void BounceEcho::RunCommand(int32_t) { services->operations->ShowMessage(services, aboutText); }

const char* BounceEcho::ParameterText(int32_t parameterIndex, int32_t) {
  if (parameterIndex == 0) {
    return FormatValueText("%.1f ticks", static_cast<double>(delaySamples) / timing->samplesPerTick);
  }
  if (parameterIndex == 1) return FormatValueText("%.1f%%", attenuation * 0.390625);
  return nullptr;
}

}  // namespace yorl

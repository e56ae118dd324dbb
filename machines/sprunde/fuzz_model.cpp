// The bounce echo's model: its plain reference, the "%.1f ticks" and "%.1f%%" texts of its
// settings and the about text that every command shows; and the machine's variants, one for each
// vector width of its tap arithmetic.
#include <cstdio>

#include "bench/reference/bounce_reference.h"
#include "machines/sprunde/bounce_echo.h"
#include "machines/sprunde/echo_kernel.h"
#include "fuzz/model.h"

namespace yorl::fuzz {
namespace {
const reference::BounceReference start;
// Reset by copying the starting state over it: no storage taken for each input.
reference::BounceReference echo;
}  // namespace

void ResetModel() { echo = start; }

// Delta T as a little-endian 16-bit field, then Attenuation as one byte.
void ApplyModel(const uint8_t* values, int size) {
  const uint32_t deltaT = size >= 2 ? values[0] | values[1] << 8 : 65535u;
  const uint32_t attenuation = size >= 3 ? values[2] : 255u;
  echo.ApplyParameters(deltaT, attenuation);
}

bool ProcessModel(float* samples, int32_t count, int32_t mode) { return echo.ProcessBlock(samples, count, mode); }

bool ModelText(int32_t parameterIndex, int32_t samplesPerTick, char (&text)[ValueTextSize]) {
  if (parameterIndex == 0) {
    std::snprintf(text, sizeof text, "%.1f ticks", static_cast<double>(echo.delaySamples()) / samplesPerTick);
    return true;
  }
  if (parameterIndex == 1) {
    std::snprintf(text, sizeof text, "%.1f%%", echo.attenuation() * 0.390625);
    return true;
  }
  return false;
}

const char* ModelMessage() { return "Yorl Sprunde - A tribute to Velquist, coded in Dec.2000"; }

namespace {
// Every vector width this processor has: one machine each, all of them on every input.
struct Widths {
  EchoWidth width[2];
  int count = 0;
  Widths() {
    for (EchoWidth w : {EchoWidth::Sse2, EchoWidth::Avx}) {
      if (EchoWidthAvailable(w)) width[count++] = w;
    }
  }
};
const Widths widths;
}  // namespace

int VariantCount() { return widths.count; }
void SelectVariant(MachineBase* machine, int variant) { static_cast<BounceEcho*>(machine)->width = widths.width[variant]; }
const char* VariantName(int variant) { return EchoWidthName(widths.width[variant]); }

void DescribeModel(char* text, int size) {
  std::snprintf(text, size, "attenuation %d, delaySamples %d, writeIndex %d", echo.attenuation(), echo.delaySamples(),
                echo.writeIndex());
}

}  // namespace yorl::fuzz

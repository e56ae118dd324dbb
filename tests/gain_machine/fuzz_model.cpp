// The gain's model: every sample times v / 32768, and the "%.4f" text of the factor.
#include <cstdio>

#include "fuzz/model.h"
#include "machines/gain/gain.h"

namespace yorl::fuzz {
namespace {
// The model's whole state, shared by the functions below. It has to be reset whenever a new
// machine starts, or the factor of the previous run carries over.
float gain = 1.0f;
}  // namespace

void ResetModel() { gain = 1.0f; }

// One little-endian 16-bit field.
void ApplyModel(const uint8_t* values, int size) {
  // Bytes 0x00, 0x80 give 0 | 128 << 8 = 32768, a factor of 1. A block shorter than two bytes
  // reads as 65535 and changes nothing.
  const uint32_t v = size >= 2 ? values[0] | values[1] << 8 : 65535u;
  if (v != 65535u) gain = static_cast<float>(v / 32768.0);
}

bool ProcessModel(float* samples, int32_t count, int32_t mode) {
  if ((mode & ModeOutput) == 0) return false;
  for (int32_t i = 0; i < count; ++i) samples[i] = (mode & ModeInput) != 0 ? samples[i] * gain : 0.0f;
  return true;
}

bool ModelText(int32_t parameterIndex, int32_t, char (&text)[ValueTextSize]) {
  if (parameterIndex != 0) return false;
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(gain));
  return true;
}

const char* ModelMessage() { return nullptr; }

int VariantCount() { return 1; }
void SelectVariant(MachineBase*, int) {}
const char* VariantName(int) { return "gain"; }

// %a writes the float exactly, so factors that "%.4f" would show alike stay distinct.
void DescribeModel(char* text, int size) { std::snprintf(text, size, "gain %a", static_cast<double>(gain)); }

}  // namespace yorl::fuzz

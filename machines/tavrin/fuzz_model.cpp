// The coefficient filter's model: its plain reference and the "%.4f" texts of its coefficients.
#include <cstdio>

#include "bench/reference/filter_reference.h"
#include "fuzz/model.h"

namespace yorl::fuzz {
namespace {
// Answers for the machine with a plain filter: value blocks, samples and texts all go through this
// one object, so coefficients and history carry over from call to call until ResetModel puts a
// fresh one in its place.
reference::FilterReference filter;
}  // namespace

void ResetModel() { filter = reference::FilterReference{}; }

// Five little-endian 16-bit fields in parameter order.
void ApplyModel(const uint8_t* values, int size) {
  uint32_t v[5];
  // A field whose two bytes do not both lie below size reads as 65535, the no-change value: with
  // size 5, b1 would need byte 5, so only b0 and a1 are set.
  for (int i = 0; i < 5; ++i) v[i] = 2 * i + 1 < size ? values[2 * i] | values[2 * i + 1] << 8 : 65535u;
  filter.ApplyParameters(v);
}

bool ProcessModel(float* samples, int32_t count, int32_t mode) { return filter.ProcessBlock(samples, count, mode); }

bool ModelText(int32_t parameterIndex, int32_t, char (&text)[ValueTextSize]) {
  double shown;
  switch (parameterIndex) {
    case 0: shown = filter.b0; break;
    // The sum and the division are in double, as in the machine's ParameterText, so that a
    // fraction near a rounding edge prints the same fourth decimal.
    case 1: shown = filter.a1 / (static_cast<double>(filter.a2) + 1.0); break;
    case 2: shown = filter.b1; break;
    case 3: shown = filter.a2; break;
    case 4: shown = filter.b2; break;
    default: return false;
  }
  std::snprintf(text, sizeof text, "%.4f", shown);
  return true;
}

const char* ModelMessage() { return nullptr; }

int VariantCount() { return 1; }
void SelectVariant(MachineBase*, int) {}
const char* VariantName(int) { return "filter"; }

void DescribeModel(char* text, int size) {
  std::snprintf(text, size, "b0 %a a1 %a b1 %a a2 %a b2 %a, x1 %a x2 %a y1 %a y2 %a", filter.b0, filter.a1, filter.b1,
                filter.a2, filter.b2, filter.x1, filter.x2, filter.y1, filter.y2);
}

}  // namespace yorl::fuzz

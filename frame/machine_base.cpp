#include "machine_base.h"

#include <cstdio>

namespace yorl {

char valueText[ValueTextSize];

const char* FormatValueText(const char* format, double value) {
  std::snprintf(valueText, sizeof valueText, format, value);
  return valueText;
}

}  // namespace yorl

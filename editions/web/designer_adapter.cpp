// The filter designer (machines/tavrin/designer/filter_designer.h) for the page, in the module of
// the machine it designs for: a design typed as yorl-host's --design takes it, its five raw values,
// its status and its description. One design at a time, on the page's thread.
#include <cstdint>
#include <string>

#include "machines/tavrin/designer/filter_designer.h"

#define YORL_WEB_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

char designText[256];
struct DesignResult {
  uint32_t values[5];
  double deviationDb;
  std::string description;
} designed;

}  // namespace

YORL_WEB_EXPORT(yorl_design_text) char* YorlDesignText() { return designText; }
YORL_WEB_EXPORT(yorl_design_text_size) int32_t YorlDesignTextSize() { return sizeof designText; }

// The design of the `length` bytes written into yorl_design_text() at `sampleRate`: 0 reached, 1
// out of reach of the steps (the nearest stable values), 2 refused; -1 for a text that is no design.
// The values, deviation and description are then those of yorl_design_values and the rest.
YORL_WEB_EXPORT(yorl_design) int32_t YorlDesign(int32_t length, double sampleRate) {
  if (length < 0 || length > static_cast<int32_t>(sizeof designText)) return -1;
  yorl::filter_design::DesignRequest request;
  std::string why;
  if (!yorl::filter_design::ParseDesignRequest(std::string_view(designText, static_cast<size_t>(length)), sampleRate,
                                               request, why)) {
    designed = DesignResult{{}, 0, why};
    return -1;
  }
  const yorl::filter_design::Design d = yorl::filter_design::DesignFilter(request);
  designed.description = yorl::filter_design::DescribeDesign(request, d);
  for (int i = 0; i < 5; ++i) designed.values[i] = d.values[i];
  designed.deviationDb = d.deviationDb;
  return static_cast<int32_t>(d.status);
}
YORL_WEB_EXPORT(yorl_design_values) const uint32_t* YorlDesignValues() { return designed.values; }
YORL_WEB_EXPORT(yorl_design_deviation) double YorlDesignDeviation() { return designed.deviationDb; }
YORL_WEB_EXPORT(yorl_design_description) const char* YorlDesignDescription() { return designed.description.c_str(); }

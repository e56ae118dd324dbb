/*
 * Turns the text of --design into settings of the form name=#value: the text is parsed against the
 * sample rate, the design is computed and described, and the result is either a UsageFail with the
 * reason or five values with their description. TakesDesign is a separate test, by name, that
 * DesignOrFail does not make itself.
 */
#include "yorl-host/cli/filter_design_option.h"

#include <cstring>

#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/designer/filter_designer.h"
#include "yorl-host/cli/command_line.h"

namespace yorl::cli {
namespace {

// Empty lines are dropped, so "a\n\nb" gives "a" and "b", and a closing newline adds nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool TakesDesign(const host::PluginLibrary& library) {
  const char* name = library.descriptor().name;
  return name != nullptr && std::strcmp(name, coefficientFilterIdentity.name) == 0;
}

DesignedSettings DesignOrFail(const std::string& text, double sampleRate) {
  filter_design::DesignRequest request;
  std::string why;
  if (!filter_design::ParseDesignRequest(text, sampleRate, request, why)) UsageFail("--design " + Quoted(text) + ": " + why);
  const filter_design::Design design = filter_design::DesignFilter(request);
  const std::vector<std::string> lines = Lines(filter_design::DescribeDesign(request, design));
  if (design.status == filter_design::DesignStatus::Refused) {
    UsageFail("--design " + Quoted(text) + " is " + (lines.size() > 1 ? lines[1] : std::string("refused")));
  }
  DesignedSettings designed;
  // The index pairs this array with design.values, so both must keep the same order: 49151 in
  // first place becomes "b0=#49151".
  const ParameterDescriptor* parameters[] = {&b0Parameter, &a1Parameter, &b1Parameter, &a2Parameter, &b2Parameter};
  for (int i = 0; i < 5; ++i) {
    designed.settings.push_back(std::string(parameters[i]->name) + "=#" + std::to_string(design.values[i]));
  }
  for (const std::string& line : lines) designed.lines.push_back("design: " + line);
  return designed;
}

}  // namespace yorl::cli

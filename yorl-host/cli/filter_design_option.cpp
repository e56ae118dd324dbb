#include "yorl-host/cli/filter_design_option.h"

#include <cstring>

#include "frame/typed_value.h"
#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/designer/filter_designer.h"
#include "yorl-host/cli/command_line.h"

namespace yorl::cli {
namespace {

using filter_design::DesignRequest;
using filter_design::WidthKind;

constexpr const char* designForm = "--design takes TYPE,f=FREQ[,q=Q|,bw=OCTAVES|,s=SLOPE][,gain=DB]";

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

bool TakesDesign(const host::PluginLibrary& library) {
  const char* name = library.descriptor().name;
  return name != nullptr && std::strcmp(name, coefficientFilterIdentity.name) == 0;
}

DesignedSettings DesignOrFail(const std::string& spec, double sampleRate) {
  const std::vector<std::string> parts = Split(spec, ',');
  const auto type = filter_design::FilterTypeNamed(parts.front());
  if (!type) {
    UsageFail("unknown filter type " + Quoted(parts.front()) +
              "; --design takes lowpass, highpass, bandpass, notch, peak, lowshelf, highshelf or allpass");
  }
  DesignRequest request;
  request.type = *type;
  request.sampleRate = sampleRate;
  bool frequency = false, width = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::size_t equals = parts[i].find('=');
    const std::string key = parts[i].substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : parts[i].substr(equals + 1);
    bool read = false;
    if (key == "f") {
      read = ReadFrequency(value, request.frequency);
      frequency = true;
    } else if (key == "q" || key == "bw" || key == "s") {
      if (width) UsageFail("--design takes one of q, bw and s, not " + Quoted(spec));
      width = true;
      request.widthKind = key == "q" ? WidthKind::Q : key == "bw" ? WidthKind::Bandwidth : WidthKind::Slope;
      read = ReadPlainNumber(value, request.width);
    } else if (key == "gain") {
      read = ReadDecibels(value, request.gainDb);
    } else {
      UsageFail(std::string(designForm) + ", not " + Quoted(parts[i]) + " in " + Quoted(spec));
    }
    if (!read) UsageFail("--design: " + Quoted(parts[i]) + " is no value of " + key + " (" + designForm + ")");
  }
  if (!frequency) UsageFail(std::string(designForm) + "; " + Quoted(spec) + " gives no f");
  const filter_design::Design design = filter_design::DesignFilter(request);
  const std::string description = filter_design::DescribeDesign(request, design);
  if (design.status == filter_design::DesignStatus::Refused) {
    std::string why = description.substr(description.find("refused: ") + 9);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    UsageFail("--design " + spec + " is refused: " + why);
  }
  DesignedSettings designed;
  const ParameterDescriptor* parameters[] = {&b0Parameter, &a1Parameter, &b1Parameter, &a2Parameter, &b2Parameter};
  for (int i = 0; i < 5; ++i) {
    designed.settings.push_back(std::string(parameters[i]->name) + "=#" + std::to_string(design.values[i]));
  }
  for (const std::string& line : Split(description, '\n')) {
    if (!line.empty()) designed.lines.push_back("design: " + line);
  }
  return designed;
}

}  // namespace yorl::cli

// The commands of the editors' test protocol that the machine's edition answers by itself, the same
// in every test host that holds an edition-core instance (the editor's driver, the LV2 UI host):
//
//   values                             the raw values, space-separated
//   info                               each parameter's "min max default", ";" between
//   setting INDEX | about              a named setting's values; whether the machine has an About text
//   parse INDEX TEXT                   Parse's raw value, or "refused"
#pragma once

#include <sstream>
#include <string>

#include "editions/common/edition_core.h"

namespace yorl::test {

// The answer to `command` (read from `in` already), or "" when it is none of these.
inline std::string RunMachineCommand(const std::string& command, std::istringstream& in, edition::Instance& instance) {
  if (command == "values") {
    std::string out;
    for (int i = 0; i < edition::ParameterCount(); ++i) {
      if (i > 0) out += ' ';
      out += std::to_string(instance.Value(i));
    }
    return out;
  }
  if (command == "info") {
    std::string out;
    for (int i = 0; i < edition::ParameterCount(); ++i) {
      const ParameterDescriptor& p = edition::Parameter(i);
      if (i > 0) out += ';';
      out += std::to_string(p.minValue) + " " + std::to_string(p.maxValue) + " " + std::to_string(p.defaultValue);
    }
    return out;
  }
  if (command == "about") return edition::AboutText() != nullptr ? "yes" : "no";
  if (command == "setting") {
    int index = 0;
    in >> index;
    if (index < 0 || index >= edition::thisEdition.settingCount) return "error: no such setting";
    std::string out;
    for (int i = 0; i < edition::ParameterCount(); ++i) {
      if (i > 0) out += ' ';
      out += std::to_string(edition::thisEdition.settings[index].values[i]);
    }
    return out;
  }
  if (command == "parse") {
    int index = 0;
    in >> index;
    std::string text;
    std::getline(in >> std::ws, text);
    uint32_t raw = 0;
    return instance.Parse(index, text.c_str(), &raw) ? std::to_string(raw) : "refused";
  }
  return "";
}

}  // namespace yorl::test

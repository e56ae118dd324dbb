#include "yorl-host/cli/parameter_settings.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/cli/near_names.h"
#include "yorl-host/cli/quantity_units.h"
#include "host/core/named_settings.h"

namespace yorl::cli {
namespace {

// The parameter's name for messages, quoted.
std::string ParameterLabel(const host::PluginLibrary& library, int index) {
  const char* name = library.fields()[index].descriptor->name;
  return name == nullptr ? "parameter " + std::to_string(index) : Quoted(PluginText(name));
}

// A text split into its leading decimal number and the unit behind it: "50.0%" is 50 and "%".
struct NumberAndUnit {
  double number;
  std::string unit;
};

std::string Trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<NumberAndUnit> SplitNumber(const std::string& text) {
  std::string trimmed = Trimmed(text);
  std::size_t i = 0;
  if (i < trimmed.size() && (trimmed[i] == '-' || trimmed[i] == '+')) ++i;
  std::size_t digitsStart = i;
  while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') ++i;
  std::size_t integerDigits = i - digitsStart;
  std::size_t fractionDigits = 0;
  if (i < trimmed.size() && trimmed[i] == '.') {
    std::size_t fractionStart = ++i;
    while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') ++i;
    fractionDigits = i - fractionStart;
  }
  if (integerDigits + fractionDigits == 0) return std::nullopt;
  return NumberAndUnit{std::strtod(trimmed.substr(0, i).c_str(), nullptr), Trimmed(trimmed.substr(i))};
}

bool SameNumberAndUnit(const NumberAndUnit& a, const NumberAndUnit& b) {
  return a.number == b.number && strcasecmp(a.unit.c_str(), b.unit.c_str()) == 0;
}

bool IsRawValue(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string RangeText(const ParameterDescriptor& p) {
  return std::to_string(p.minValue) + ".." + std::to_string(p.maxValue);
}

std::string ParameterList(const host::PluginLibrary& library) {
  std::string list;
  for (int i = 0; i < static_cast<int>(library.fields().size()); ++i) {
    list += (i == 0 ? "" : ", ") + ParameterLabel(library, i);
  }
  return list.empty() ? "no parameters" : list;
}

std::vector<std::string> ParameterNames(const host::PluginLibrary& library) {
  std::vector<std::string> names;
  for (const host::ParameterField& field : library.fields()) {
    if (field.descriptor->name != nullptr) names.push_back(PluginText(field.descriptor->name));
  }
  return names;
}

int FindParameterOrFail(const host::PluginLibrary& library, const std::string& name) {
  int found = FindParameterByName(library, name);
  if (found >= 0) return found;
  const std::vector<std::string> names = ParameterNames(library);
  UsageFail("unknown parameter " + Quoted(name) + "; " + PluginText(library.descriptor().name) + " has " +
            ParameterList(library) + DidYouMean(name, names));
}

// The declared quantity of parameter `index`, when this build knows the machine.
const ParameterQuantity* QuantityOf(const host::PluginLibrary& library, int index) {
  std::span<const ParameterQuantity> quantities = host::QuantitiesFor(library.descriptor());
  return index < static_cast<int>(quantities.size()) ? &quantities[index] : nullptr;
}

QuantityScale ScaleOf(const TickLength& tick) { return {tick.sampleRate, tick.samplesPerTick, tick.ticksPerBeat}; }

// Candidates as "49150 to 49152" or "3, 9 and 12".
std::string CandidateList(const std::vector<uint32_t>& raws) {
  bool contiguous = raws.back() - raws.front() + 1 == raws.size();
  if (contiguous) return std::to_string(raws.front()) + " to " + std::to_string(raws.back());
  std::string list;
  std::size_t shown = std::min<std::size_t>(raws.size(), 6);
  for (std::size_t i = 0; i < shown; ++i) {
    list += (i == 0 ? "" : (i + 1 == shown && shown == raws.size() ? " and " : ", ")) + std::to_string(raws[i]);
  }
  if (shown < raws.size()) list += " and " + std::to_string(raws.size() - shown) + " more";
  return list;
}

uint32_t ResolveText(host::PluginLibrary& library, int index, const std::string& wanted,
                     const ParameterValueSet& resolved, const TickLength& tick, std::vector<std::string>* notes) {
  const ParameterDescriptor& p = *library.fields()[index].descriptor;
  const ParameterQuantity* quantity = QuantityOf(library, index);
  const QuantityScale scale = ScaleOf(tick);
  std::optional<TypedQuantity> typed;
  if (quantity != nullptr) typed = ParseQuantity(*quantity, wanted, scale);
  auto note = [&](uint32_t raw) {
    if (notes == nullptr || quantity == nullptr) return;
    const std::string unit = typed ? typed->unit : "";
    notes->push_back(PluginText(p.name) + " " + Trimmed(wanted) + " -> " + std::to_string(raw) + " (" +
                     QuantityIn(*quantity, QuantityOfRaw(*quantity, raw), unit, scale) + ")");
  };
  auto machine = common::StartMachine(library, tick.samplesPerTick);
  machine->Apply(resolved);

  std::string wantedText = Trimmed(wanted);
  std::optional<NumberAndUnit> wantedNumber = SplitNumber(wanted);
  std::vector<uint32_t> exact, numeric;
  std::string firstText, lastText;
  for (int64_t raw = p.minValue; raw <= p.maxValue; ++raw) {
    std::vector<std::optional<uint32_t>> one(library.fields().size());
    one[index] = static_cast<uint32_t>(raw);
    machine->Apply(one);
    std::string text = Trimmed(machine->ParameterText(index).value_or(""));
    if (raw == p.minValue) firstText = text;
    lastText = text;
    if (text == wantedText) exact.push_back(static_cast<uint32_t>(raw));
    auto number = SplitNumber(text);
    if (wantedNumber && number && SameNumberAndUnit(*wantedNumber, *number)) numeric.push_back(static_cast<uint32_t>(raw));
  }
  const std::vector<uint32_t>& matches = exact.empty() ? numeric : exact;
  std::string label = "value " + Quoted(wanted) + " for " + ParameterLabel(library, index);
  if (matches.size() == 1) return matches.front();
  if (typed) {
    // Of the values that show the text, the one nearest its exact quantity; with none, the value
    // nearest the quantity typed.
    uint32_t best = 0;
    if (!matches.empty()) {
      double bestDistance = -1;
      for (uint32_t raw : matches) {
        double d = std::fabs(QuantityOfRaw(*quantity, raw) - typed->quantity);
        if (bestDistance < 0 || d < bestDistance) {
          best = raw;
          bestDistance = d;
        }
      }
    } else {
      const auto low = static_cast<uint32_t>(p.minValue), high = static_cast<uint32_t>(p.maxValue);
      best = NearestRaw(*quantity, typed->quantity, low, high);
      const double lowest = std::fmin(QuantityOfRaw(*quantity, low), QuantityOfRaw(*quantity, high));
      const double highest = std::fmax(QuantityOfRaw(*quantity, low), QuantityOfRaw(*quantity, high));
      const double step = std::fabs(quantity->scale);
      if (typed->quantity < lowest - step || typed->quantity > highest + step) {
        UsageFail(label + " is beyond its range, " + QuantityIn(*quantity, lowest, typed->unit, scale) + " to " +
                  QuantityIn(*quantity, highest, typed->unit, scale));
      }
    }
    note(best);
    return best;
  }
  if (matches.empty()) {
    UsageFail("no value of " + ParameterLabel(library, index) + " shows " + Quoted(wanted) + " (its texts run from " +
              Quoted(firstText) + " to " + Quoted(lastText) + "); give a text it shows or a raw value " +
              RangeText(p));
  }
  UsageFail(label + " is ambiguous: raw values " + CandidateList(matches) + " all show it; give one of them");
}

std::string PresetList(std::span<const NamedSetting> presets) {
  std::string list;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == presets.size() ? " and " : ", ") + Quoted(presets[i].name);
  }
  return list;
}

const NamedSetting& FindPresetOrFail(const host::PluginLibrary& library, const std::string& name) {
  std::span<const NamedSetting> presets = host::NamedSettingsFor(library.descriptor());
  std::string machine = PluginText(library.descriptor().name);
  if (presets.empty()) UsageFail(machine + " has no named settings; give its values with --set NAME=VALUE");
  if (const NamedSetting* found = FindNamedSetting(library, name)) return *found;
  std::vector<std::string> names;
  for (const NamedSetting& preset : presets) names.push_back(preset.name);
  UsageFail("unknown named setting " + Quoted(name) + "; " + machine + " has " + PresetList(presets) +
            DidYouMean(name, names));
}

}  // namespace

int FindParameterByName(const host::PluginLibrary& library, const std::string& name) {
  int index = library.FindParameter(name);
  if (index >= 0) return index;
  // A unique match regardless of case, spaces, dashes and underscores is taken too ("delta_t").
  int found = -1;
  for (int i = 0; i < static_cast<int>(library.fields().size()); ++i) {
    const char* n = library.fields()[i].descriptor->name;
    if (n == nullptr || !SameLooseName(n, name)) continue;
    found = found == -1 ? i : -2;
  }
  return found;
}

const NamedSetting* FindNamedSetting(const host::PluginLibrary& library, const std::string& name) {
  const NamedSetting* found = nullptr;
  int caseless = 0;
  for (const NamedSetting& preset : host::NamedSettingsFor(library.descriptor())) {
    if (name == preset.name) return &preset;
    if (SameLooseName(name, preset.name)) {
      found = &preset;
      ++caseless;
    }
  }
  return caseless == 1 ? found : nullptr;
}

ParameterValueSet ResolveSettings(host::PluginLibrary& library, const std::optional<std::string>& preset,
                                  const std::vector<std::string>& settings, const TickLength& tick,
                                  std::vector<std::string>* notes) {
  struct Pending {
    int index;
    std::string value;
  };
  std::vector<Pending> pending;
  ParameterValueSet values(library.fields().size());
  if (preset) {
    const NamedSetting& named = FindPresetOrFail(library, *preset);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = named.values[i];
  }
  std::vector<bool> seen(library.fields().size());
  for (const std::string& setting : settings) {
    std::size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) UsageFail("--set needs NAME=VALUE, not " + Quoted(setting));
    std::string name = setting.substr(0, equals);
    std::string value = setting.substr(equals + 1);
    if (Trimmed(value).empty()) UsageFail("--set " + Quoted(name) + " needs a value after '='");
    int index = FindParameterOrFail(library, name);
    if (seen[index]) UsageFail("parameter " + ParameterLabel(library, index) + " is set twice");
    seen[index] = true;
    pending.push_back({index, Trimmed(value)});
  }
  // Raw values first, so that texts are matched with them in force.
  for (const Pending& p : pending) {
    if (!IsRawValue(p.value)) continue;
    const ParameterDescriptor& d = *library.fields()[p.index].descriptor;
    // More than ten digits are beyond every range.
    bool tooLong = p.value.size() > 10;
    long long raw = tooLong ? 0 : std::strtoll(p.value.c_str(), nullptr, 10);
    if (tooLong || raw < d.minValue || raw > d.maxValue) {
      UsageFail("value " + p.value + " for " + ParameterLabel(library, p.index) + " is outside its range " + RangeText(d));
    }
    values[p.index] = static_cast<uint32_t>(raw);
  }
  for (const Pending& p : pending) {
    if (IsRawValue(p.value)) continue;
    values[p.index] = ResolveText(library, p.index, p.value, values, tick, notes);
  }
  return values;
}

std::string DescribeSettings(const host::PluginLibrary& library, host::HostedMachine& machine,
                             const ParameterValueSet& values) {
  std::size_t width = 4;
  for (int i = 0; i < static_cast<int>(library.fields().size()); ++i) {
    width = std::max(width, PluginText(library.fields()[i].descriptor->name).size());
  }
  std::string lines;
  for (int i = 0; i < static_cast<int>(library.fields().size()); ++i) {
    std::string name = PluginText(library.fields()[i].descriptor->name);
    std::string raw = i < static_cast<int>(values.size()) && values[i] ? std::to_string(*values[i]) : "-";
    auto text = machine.ParameterText(i);
    std::string line = "  " + name + std::string(width - name.size() + 2, ' ');
    line += std::string(raw.size() < 6 ? 6 - raw.size() : 0, ' ') + raw + "  ";
    line += text ? PluginText(text->c_str(), 16) : "(no text)";
    lines += line + "\n";
  }
  return lines;
}

}  // namespace yorl::cli

/*
 * Turns a named setting and a list of NAME=VALUE texts into one optional raw value per parameter,
 * and prints such values back as a table. ResolveSettings lays down the preset, finds and checks
 * every name, parses the values, and then settles them in two passes, raw numbers before
 * quantities and texts. The order matters because a text is searched for on a trial machine that
 * holds the values settled so far. Value sets, fields and quantities share the parameter's index,
 * and bad input ends in UsageFail, which does not return.
 */
#include "yorl-host/cli/parameter_settings.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/cli/near_names.h"
#include "yorl-host/cli/quantity_units.h"
#include "host/core/named_settings.h"

namespace yorl::cli {
namespace {

// The parameter's name for messages, quoted.
std::string ParameterLabel(const host::PluginLibrary& library, int index) {
  // A parameter without a name is shown by its index, as in "parameter 3".
  const char* name = library.fields()[index].descriptor->name;
  return name == nullptr ? "parameter " + std::to_string(index) : Quoted(PluginText(name));
}

std::string Trimmed(const std::string& text) {
  // Only spaces and tabs are cut, and a text made of nothing else comes back empty.
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A number and the unit of a machine's text behind it: "50.0%" is 50 and "%".
struct NumberAndUnit {
  double number;
  std::string unit;
};

std::optional<NumberAndUnit> SplitNumber(const std::string& text) {
  double number = 0;
  std::string_view rest;
  // Any problem at all, a number too large included, counts as having no number, so such a text
  // can only be matched letter for letter.
  if (ReadLeadingNumber(text, number, rest) != TypedProblem::None) return std::nullopt;
  return NumberAndUnit{number, std::string(rest)};
}

bool SameNumberAndUnit(const NumberAndUnit& a, const NumberAndUnit& b) {
  // The numbers are compared exactly, which suits texts that differ only in how they are written:
  // "50.0%" and "50%" both read as 50. Case in the unit is ignored.
  return a.number == b.number && strcasecmp(a.unit.c_str(), b.unit.c_str()) == 0;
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
    // Nameless parameters are left out, so a suggestion is always a name that was really declared.
    if (field.descriptor->name != nullptr) names.push_back(PluginText(field.descriptor->name));
  }
  return names;
}

int FindParameterOrFail(const host::PluginLibrary& library, const std::string& name) {
  int found = FindParameterByName(library, name);
  // Both negative results, no match and several loose matches, end in the same failure.
  if (found >= 0) return found;
  const std::vector<std::string> names = ParameterNames(library);
  UsageFail("unknown parameter " + Quoted(name) + "; " + PluginText(library.descriptor().name) + " has " +
            ParameterList(library) + DidYouMean(name, names));
}

// The declared quantity of parameter `index`, when this build knows the machine.
const ParameterQuantity* QuantityOf(const host::PluginLibrary& library, int index) {
  std::span<const ParameterQuantity> quantities = host::QuantitiesFor(library.descriptor());
  // The declared quantities may be fewer than the parameters, or none; null then means that a
  // value has no unit to be read in.
  return index < static_cast<int>(quantities.size()) ? &quantities[index] : nullptr;
}

QuantityScale ScaleOf(const TickLength& tick) { return {tick.sampleRate, tick.samplesPerTick, tick.ticksPerBeat}; }

// Candidates as "49150 to 49152" or "3, 9 and 12".
std::string CandidateList(const std::vector<uint32_t>& raws) {
  // This needs a list that is not empty and rises without duplicates, as the search in ResolveText
  // builds it. For 49150, 49151 and 49152 the span is 2 + 1 = 3, equal to the count, so only the
  // ends are printed.
  bool contiguous = raws.back() - raws.front() + 1 == raws.size();
  if (contiguous) return std::to_string(raws.front()) + " to " + std::to_string(raws.back());
  std::string list;
  // At most six are written out. Nine scattered values give six with commas and then "and 3 more";
  // the "and" before the last one is used only when the list is complete.
  std::size_t shown = std::min<std::size_t>(raws.size(), 6);
  for (std::size_t i = 0; i < shown; ++i) {
    list += (i == 0 ? "" : (i + 1 == shown && shown == raws.size() ? " and " : ", ")) + std::to_string(raws[i]);
  }
  if (shown < raws.size()) list += " and " + std::to_string(raws.size() - shown) + " more";
  return list;
}

// A value that is no raw value: a quantity read as `typed` says, or else a text the machine shows.
uint32_t ResolveText(host::PluginLibrary& library, int index, const std::string& wanted, const TypedValue& typed,
                     const ParameterValueSet& resolved, const TickLength& tick, std::vector<std::string>* notes) {
  const ParameterDescriptor& p = *library.fields()[index].descriptor;
  const ParameterQuantity* quantity = QuantityOf(library, index);
  const QuantityScale scale = ScaleOf(tick);
  const std::string label = "value " + Quoted(wanted) + " for " + ParameterLabel(library, index);
  const std::string unit = UnitName(typed.unit);
  // Raw values are settled before this function is called, so a clean parse here is a quantity
  // already turned into its nearest raw value, and no machine is needed. The dereference of
  // quantity counts on such a parse happening only for a parameter that has one.
  if (typed.problem == TypedProblem::None) {
    if (notes != nullptr) {
      notes->push_back(PluginText(p.name) + " " + wanted + " -> " + std::to_string(typed.raw) + " (" +
                       QuantityIn(*quantity, QuantityOfRaw(*quantity, typed.raw), unit, scale) + ")");
    }
    return typed.raw;
  }
  if (typed.problem == TypedProblem::BeyondRange) {
    UsageFail(label + " is beyond its range, " + QuantityIn(*quantity, typed.lowest, unit, scale) + " to " +
              QuantityIn(*quantity, typed.highest, unit, scale));
  }
  if (typed.problem == TypedProblem::Overflow) UsageFail(label + " is a number too large to read");

  // A text as the machine shows it: the raw values whose text is the one typed, or with its number
  // and unit.
  auto machine = common::StartMachine(library, tick.samplesPerTick);
  // The text of one parameter may depend on others, so the trial machine first gets every value
  // settled so far.
  machine->Apply(resolved);
  std::optional<NumberAndUnit> wantedNumber = SplitNumber(wanted);
  std::vector<uint32_t> exact, numeric;
  std::string firstText, lastText;
  // The 64-bit counter can step past a maxValue at the very top of a 32-bit range; a narrower one
  // would wrap round and the loop would not end.
  for (int64_t raw = p.minValue; raw <= p.maxValue; ++raw) {
    std::vector<std::optional<uint32_t>> one(library.fields().size());
    // Only this parameter's entry is filled, so each step changes it alone and the others stay as
    // applied above.
    one[index] = static_cast<uint32_t>(raw);
    machine->Apply(one);
    std::string text = Trimmed(machine->ParameterText(index).value_or(""));
    // The texts at both ends of the range are kept for the failure message, to show what form the
    // machine uses.
    if (raw == p.minValue) firstText = text;
    lastText = text;
    if (text == wanted) exact.push_back(static_cast<uint32_t>(raw));
    auto number = SplitNumber(text);
    // This looser match accepts "50%" where the machine shows "50.0%". It is gathered beside the
    // exact one, so a single sweep of the range serves both.
    if (wantedNumber && number && SameNumberAndUnit(*wantedNumber, *number)) numeric.push_back(static_cast<uint32_t>(raw));
  }
  // Matches by number and unit count only when no text is identical. If raw 64 shows "50%" and raw
  // 65 shows "50.0%", typing "50%" takes 64 alone; if both show "50.0%", it is ambiguous.
  const std::vector<uint32_t>& matches = exact.empty() ? numeric : exact;
  if (matches.size() == 1) return matches.front();
  if (matches.empty()) {
    UsageFail("no value of " + ParameterLabel(library, index) + " shows " + Quoted(wanted) + " (its texts run from " +
              Quoted(firstText) + " to " + Quoted(lastText) + "); give a text it shows or a raw value " +
              RangeText(p));
  }
  UsageFail(label + " is ambiguous: raw values " + CandidateList(matches) + " all show it; give one of them");
}

// A bare whole number is the raw value, but the same digits in a unit of the parameter's quantity
// may be what was meant: the other readings that lie in range, "1.0" for a coefficient, "250ms"
// for a delay, "50%" for a gain; empty where there is none.
std::vector<std::string> OtherReadings(const ParameterQuantity& q, const ParameterDescriptor& p, const std::string& digits,
                                       const TickLength& tick) {
  std::vector<std::string> readings;
  std::vector<std::string> texts;
  switch (q.kind) {
    // The added ".0" is what keeps the parser from taking the digits as a raw value again.
    case QuantityKind::Coefficient: texts = {digits + ".0"}; break;
    case QuantityKind::DelaySamples: texts = {digits + "ms", digits + "ticks"}; break;
    case QuantityKind::Gain: texts = {digits + "%"}; break;
  }
  for (const std::string& text : texts) {
    // Each rewritten text goes through the same parser and limits as a --set value, so the note
    // only proposes spellings that would be accepted. With "250" for a delay, "250ms" is dropped
    // if it lies beyond the range, while "250ticks" may remain.
    const TypedValue v = ParseTypedValue(&q, static_cast<uint32_t>(p.minValue), static_cast<uint32_t>(p.maxValue), text,
                                         BareNumber::WholeIsRaw, TimeBaseOf(ScaleOf(tick)));
    if (v.problem == TypedProblem::None) readings.push_back(text);
  }
  return readings;
}

const char* QuantityWord(QuantityKind kind) {
  switch (kind) {
    case QuantityKind::Coefficient: return "the coefficient";
    case QuantityKind::DelaySamples: return "the time";
    case QuantityKind::Gain: return "the gain";
  }
  return "the quantity";
}

std::string PresetList(std::span<const NamedSetting> presets) {
  std::string list;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // Three names come out as "A", "B" and "C", and two with just the "and".
    list += (i == 0 ? "" : i + 1 == presets.size() ? " and " : ", ") + Quoted(presets[i].name);
  }
  return list;
}

const NamedSetting& FindPresetOrFail(const host::PluginLibrary& library, const std::string& name) {
  std::span<const NamedSetting> presets = host::NamedSettingsFor(library.descriptor());
  std::string machine = PluginText(library.descriptor().name);
  // Checked before the lookup, so that a machine without presets gets advice on --set and not an
  // empty list of names.
  if (presets.empty()) UsageFail(machine + " has no named settings; give its values with --set NAME=VALUE");
  if (const NamedSetting* found = FindNamedSetting(library, name)) return *found;
  std::vector<std::string> names;
  for (const NamedSetting& preset : presets) names.push_back(preset.name);
  UsageFail("unknown named setting " + Quoted(name) + "; " + machine + " has " + PresetList(presets) +
            DidYouMean(name, names));
}

}  // namespace

int FindParameterByName(const host::PluginLibrary& library, const std::string& name) {
  // The library's own lookup goes first, so a name it finds is never made ambiguous by a loose
  // likeness to another.
  int index = library.FindParameter(name);
  if (index >= 0) return index;
  // A unique match regardless of case, spaces, dashes and underscores is taken too ("delta_t").
  int found = -1;
  for (int i = 0; i < static_cast<int>(library.fields().size()); ++i) {
    const char* n = library.fields()[i].descriptor->name;
    if (n == nullptr || !SameLooseName(n, name)) continue;
    // The first match stores its index and a second turns it into -2. A third leaves -2 in place,
    // since only -1 is ever replaced by an index.
    found = found == -1 ? i : -2;
  }
  return found;
}

const NamedSetting* FindNamedSetting(const host::PluginLibrary& library, const std::string& name) {
  const NamedSetting* found = nullptr;
  int caseless = 0;
  for (const NamedSetting& preset : host::NamedSettingsFor(library.descriptor())) {
    // An exact name wins at once, even after loose matches were counted, so two presets that
    // differ only in case can each still be reached.
    if (name == preset.name) return &preset;
    if (SameLooseName(name, preset.name)) {
      found = &preset;
      ++caseless;
    }
  }
  // With two or more loose matches, found holds merely the last one, so it is given out only when
  // the count is one.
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
    // A preset is read for every field, so its values must be in field order and at least as many
    // as the fields.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = named.values[i];
  }
  std::vector<bool> seen(library.fields().size());
  for (const std::string& setting : settings) {
    // The first '=' splits the setting, so any later one belongs to the value. An '=' at the very
    // start would leave an empty name and is refused.
    std::size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) UsageFail("--set needs NAME=VALUE, not " + Quoted(setting));
    std::string name = setting.substr(0, equals);
    std::string value = setting.substr(equals + 1);
    if (Trimmed(value).empty()) UsageFail("--set " + Quoted(name) + " needs a value after '='");
    int index = FindParameterOrFail(library, name);
    // Duplicates are caught by index and not by spelling, so "delta_t" and "Delta T" count as the
    // same parameter.
    if (seen[index]) UsageFail("parameter " + ParameterLabel(library, index) + " is set twice");
    seen[index] = true;
    pending.push_back({index, Trimmed(value)});
  }
  // Each value as --set reads it: a bare whole number or "#49152" the raw value, else a number in a
  // unit of the parameter's quantity (a bare one in the unit its text shows), else a text the machine
  // shows.
  std::vector<TypedValue> typed;
  // typed runs parallel to pending: entry i of one belongs to entry i of the other in all the
  // loops below.
  for (const Pending& p : pending) {
    const ParameterDescriptor& d = *library.fields()[p.index].descriptor;
    typed.push_back(ParseTypedValue(QuantityOf(library, p.index), static_cast<uint32_t>(d.minValue),
                                    static_cast<uint32_t>(d.maxValue), p.value, BareNumber::WholeIsRaw,
                                    TimeBaseOf(ScaleOf(tick))));
  }
  // Raw values first, so that texts are matched with them in force.
  auto isRaw = [&](std::size_t i) {
    // A '#' number too large to read still counts as raw. It then fails with the range message in
    // the first pass and is not searched for as a text.
    return typed[i].asRaw || (!pending[i].value.empty() && pending[i].value[0] == '#' &&
                              typed[i].problem == TypedProblem::Overflow);
  };
  std::vector<std::size_t> ambiguous;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!isRaw(i)) continue;
    const Pending& p = pending[i];
    const ParameterDescriptor& d = *library.fields()[p.index].descriptor;
    if (typed[i].problem != TypedProblem::None) {
      UsageFail("value " + p.value + " for " + ParameterLabel(library, p.index) + " is outside its range " + RangeText(d));
    }
    values[p.index] = typed[i].raw;
    // Only remembered here, because the note shows the machine's text, which needs all the values
    // to be settled.
    if (typed[i].bareWholeAsRaw) ambiguous.push_back(i);
  }
  // These go in the order typed: each sees all the raw values and the texts before it, while a
  // later one still has its preset value or none.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (isRaw(i)) continue;
    values[pending[i].index] = ResolveText(library, pending[i].index, pending[i].value, typed[i], values, tick, notes);
  }
  // Where a bare whole number could have meant a quantity, say which it took and how to write the other.
  std::unique_ptr<host::HostedMachine> machine;
  for (std::size_t i : ambiguous) {
    const Pending& p = pending[i];
    const ParameterQuantity& q = *QuantityOf(library, p.index);
    const std::vector<std::string> others = OtherReadings(q, *library.fields()[p.index].descriptor, p.value, tick);
    if (others.empty()) continue;
    // The machine is started for the first note that needs it and shared by the rest, so a run
    // without notes does not pay for one.
    if (!machine) {
      machine = common::StartMachine(library, tick.samplesPerTick);
      machine->Apply(values);
    }
    std::string ways;
    for (std::size_t k = 0; k < others.size(); ++k) ways += (k == 0 ? "" : " or ") + others[k];
    std::fprintf(stderr, "yorl-host: note: %s=%s is the raw value %s (%s); write %s for %s\n",
                 PluginText(library.fields()[p.index].descriptor->name).c_str(), p.value.c_str(), p.value.c_str(),
                 PluginText(machine->ParameterText(p.index).value_or("").c_str(), 16).c_str(), ways.c_str(),
                 QuantityWord(q.kind));
  }
  return values;
}

// The values fill only the raw column. The text column is read from the machine as it stands, so
// the two agree only if the caller has applied the same values to it.
std::string DescribeSettings(const host::PluginLibrary& library, host::HostedMachine& machine,
                             const ParameterValueSet& values) {
  std::size_t width = 4;
  for (int i = 0; i < static_cast<int>(library.fields().size()); ++i) {
    width = std::max(width, PluginText(library.fields()[i].descriptor->name).size());
  }
  std::string lines;
  for (int i = 0; i < static_cast<int>(library.fields().size()); ++i) {
    std::string name = PluginText(library.fields()[i].descriptor->name);
    // A "-" stands for a parameter without a value, and also for one past the end of a shorter
    // set.
    std::string raw = i < static_cast<int>(values.size()) && values[i] ? std::to_string(*values[i]) : "-";
    auto text = machine.ParameterText(i);
    // The width is that of the longest name, and at least 4, so the subtraction cannot go below
    // zero. With a width of 7, a name of 4 letters is followed by 5 spaces.
    std::string line = "  " + name + std::string(width - name.size() + 2, ' ');
    // Raw values are set flush right in six columns: 4096 gets two spaces before it. A longer one
    // is printed whole and pushes its row to the right.
    line += std::string(raw.size() < 6 ? 6 - raw.size() : 0, ' ') + raw + "  ";
    line += text ? PluginText(text->c_str(), 16) : "(no text)";
    lines += line + "\n";
  }
  return lines;
}

}  // namespace yorl::cli

// yorl-host info PLUGIN: the descriptor as a person reads it, with the machine's own texts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/machine_chain.h"
#include "yorl-host/cli/parameter_settings.h"
#include "yorl-host/cli/plugin_loading.h"
#include "yorl-host/cli/quantity_units.h"
#include "yorl-host/common/machine_start.h"
#include "host/core/named_settings.h"

namespace yorl::cli {
namespace {

// A type that is neither of the two known ones is shown by its number with a question mark, so 7
// gives "type 7?".
std::string TypeText(int32_t type) {
  if (type == ParameterTypeByte) return "1 byte";
  if (type == ParameterTypeWord) return "2 bytes";
  return "type " + std::to_string(type) + "?";
}

// Command names, one per line of the descriptor's text.
std::vector<std::string> CommandNames(const char* commands) {
  // A null text gives no names, and empty lines between names are dropped.
  std::vector<std::string> names;
  if (commands == nullptr) return names;
  std::size_t start = 0;
  // The text comes from the plug-in, so the length is bounded: at most 1024 bytes are looked at,
  // even if no terminating zero turns up.
  std::string raw(commands, strnlen(commands, 1024));
  // start may equal the size, after a closing newline or for an empty text; that pass finds an
  // empty piece, adds nothing and ends the loop.
  while (start <= raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    if (end > start) names.push_back(PluginText(raw.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return names;
}

// A table with two spaces between columns; `rightAligned` marks numeric columns.
std::string Table(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& rightAligned) {
  // The first row sets the number of columns: rows must not be empty, no row may be longer than
  // the first, and rightAligned needs an entry for each column. Widths count bytes.
  std::vector<std::size_t> widths(rows.front().size());
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line = "  ";
    for (std::size_t c = 0; c < row.size(); ++c) {
      std::string pad(widths[c] - row[c].size(), ' ');
      if (c > 0) line += "  ";
      if (rightAligned[c]) line += pad;
      line += row[c];
      // A left-aligned last column is not padded, so lines do not end in blanks.
      if (!rightAligned[c] && c + 1 < row.size()) line += pad;
    }
    text += line + "\n";
  }
  return text;
}

// One machine's part of info; `setting` and `notes` are its share of --preset and --set when
// `settingGiven`.
void ShowMachine(host::PluginLibrary* library, const TickLength& tick, double sampleRate, bool settingGiven,
                 const ParameterValueSet& setting, const std::vector<std::string>& notes) {
  const MachineDescriptor& d = library->descriptor();
  // Three instances of the machine are started, because Apply changes an instance: this one is
  // left as it was after its start, while the next takes the defaults and the third the user's
  // setting.
  auto atStart = common::StartMachine(*library, tick.samplesPerTick);
  auto atDefault = common::StartMachine(*library, tick.samplesPerTick);
  // The defaults are written only where the value block's layout is known.
  bool writable = LayoutProblem(*library).empty();
  ParameterValueSet defaults;
  for (const host::ParameterField& f : library->fields()) defaults.push_back(static_cast<uint32_t>(f.descriptor->defaultValue));
  if (writable) atDefault->Apply(defaults);
  // --preset and --set: the texts at that setting too, in a column of their own.
  auto atSetting = common::StartMachine(*library, tick.samplesPerTick);
  // Not guarded by writable as the defaults are: RunInfo has already called RequireUsableLayout on
  // each stage when a setting is given.
  if (settingGiven) atSetting->Apply(setting);

  std::printf("%s (short name \"%s\") by %s\n", PluginText(d.name).c_str(), PluginText(d.shortName).c_str(),
              PluginText(d.author).c_str());
  std::printf("  plug-in     %s\n", library->path().c_str());
  std::printf("  kind        %d%s\n", static_cast<int>(d.kind), d.kind == MachineKindEffect ? " (effect)" : "");
  std::printf("  interface   version %d\n", static_cast<int>(d.interfaceVersion));
  std::vector<std::string> commands = CommandNames(d.commands);
  std::string commandList;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    commandList += (i == 0 ? "" : ", ") + std::to_string(i) + " \"" + commands[i] + "\"";
  }
  std::printf("  commands    %s\n", commands.empty() ? "none" : commandList.c_str());
  std::printf("  parameters  %d, in a value block of %d byte%s\n", static_cast<int>(d.parameterCount),
              library->valueBlockSize(), library->valueBlockSize() == 1 ? "" : "s");
  std::printf("  texts at    %s\n", tick.description.c_str());
  // Without parameters there is nothing to tabulate, and the part ends here, before the notes,
  // quantities and named settings.
  if (library->fields().empty()) return;

  std::vector<std::vector<std::string>> rows = {
      {"#", "name", "type", "min", "max", "default", "no change", "at start", "at default", "description"}};
  // The extra column goes in before the description, which stays last as the one of free length;
  // the rows below insert their cell at the same place.
  if (settingGiven) rows.front().insert(rows.front().end() - 1, "at setting");
  for (int i = 0; i < static_cast<int>(library->fields().size()); ++i) {
    const ParameterDescriptor& p = *library->fields()[i].descriptor;
    auto startText = atStart->ParameterText(i);
    auto defaultText = atDefault->ParameterText(i);
    // "(none)" stands for a parameter for which the machine gives no text, and "-" for defaults
    // that were not applied because the layout is not known.
    rows.push_back({std::to_string(i), PluginText(p.name), TypeText(p.type), std::to_string(p.minValue),
                    std::to_string(p.maxValue), std::to_string(p.defaultValue), std::to_string(p.noValue),
                    startText ? PluginText(startText->c_str(), 16) : "(none)",
                    !writable ? "-" : defaultText ? PluginText(defaultText->c_str(), 16) : "(none)",
                    PluginText(p.description)});
    if (settingGiven) {
      auto settingText = atSetting->ParameterText(i);
      rows.back().insert(rows.back().end() - 1, settingText ? PluginText(settingText->c_str(), 16) : "(none)");
    }
  }
  std::vector<bool> numeric = {true, false, false, true, true, true, true, false, false, false};
  // The new column sits before the description, yet appending works: the last three flags are all
  // false, so one more false at the end gives the same list.
  if (settingGiven) numeric.push_back(false);
  std::printf("\n%s", Table(rows, numeric).c_str());
  std::printf("\n  \"at start\" is the machine's text right after Initialize; \"at default\" after all\n"
              "  default values are applied in one call%s.\n",
              settingGiven ? "; \"at setting\" after the values of --preset and --set" : "");
  for (const std::string& note : notes) std::printf("  %s\n", note.c_str());

  // What each parameter means as a quantity, at the setting (or the defaults).
  std::span<const ParameterQuantity> quantities = host::QuantitiesFor(d);
  // Entry i of quantities belongs to parameter i, since the same index reads fields, setting and
  // defaults; there must be no more quantities than fields. Without a known layout the defaults
  // were not applied, so the block is left out.
  if (!quantities.empty() && writable) {
    const QuantityScale scale{tick.sampleRate, tick.samplesPerTick, tick.ticksPerBeat};
    host::HostedMachine& shown = settingGiven ? *atSetting : *atDefault;
    std::printf("\nquantities %s (at %g Hz):\n", settingGiven ? "at the setting" : "at the defaults", sampleRate);
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < static_cast<int>(quantities.size()); ++i) {
      const ParameterQuantity& q = quantities[i];
      // settingGiven is tested first because setting may be empty without it. A parameter that the
      // setting leaves open is shown with its default.
      const uint32_t raw = settingGiven && setting[i] ? *setting[i] : defaults[i].value_or(0);
      auto text = shown.ParameterText(i);
      std::string machineText = text ? PluginText(text->c_str(), 16) : "";
      std::string quantity = QuantityDescription(q, QuantityOfRaw(q, raw), scale);
      // Avoids saying the same thing twice: if the machine's text is "10 ms" and the quantity
      // reads "10 ms (441 samples)", the quantity stands alone, while a text of "64" gives "64 =
      // 10 ms (441 samples)". An empty text is a prefix of anything, so it too leaves the quantity
      // alone.
      std::string both = quantity.rfind(machineText, 0) == 0 ? quantity : machineText + " = " + quantity;
      // A coefficient replaces either form, because the machine's text needs the symbol beside it
      // to show which coefficient is meant.
      if (q.kind == QuantityKind::Coefficient) both = machineText + " (" + q.symbol + " = " + quantity + ")";
      lines.push_back({PluginText(library->fields()[i].descriptor->name), std::to_string(raw), both, q.formula});
      // The coupling gets a row of its own with three blank cells, which puts it under the
      // formula.
      if (q.coupling != nullptr) lines.push_back({"", "", "", q.coupling});
    }
    std::printf("%s", Table(lines, {false, true, false, false}).c_str());
  }

  // Each named setting on a line of its own, its values below it as --set would give them.
  std::span<const NamedSetting> presets = host::NamedSettingsFor(d);
  if (presets.empty()) return;
  std::size_t width = 0;
  // The longest name sets the column, so the descriptions line up, and so do the values printed
  // under them.
  for (const NamedSetting& preset : presets) width = std::max(width, std::strlen(preset.name));
  std::printf("\nnamed settings (render and plot take --preset NAME):\n");
  for (const NamedSetting& preset : presets) {
    std::printf("  %-*s  %s\n", static_cast<int>(width), preset.name, preset.description);
    std::string values;
    for (int i = 0; i < static_cast<int>(library->fields().size()); ++i) {
      std::string name = PluginText(library->fields()[i].descriptor->name);
      // A name with a space is quoted so that the shell keeps it in one word: "Dry Out"=5 arrives
      // as a single argument.
      if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
      // A named setting must hold a value for each field, in field order.
      values += (i == 0 ? "" : " ") + name + "=" + std::to_string(preset.values[i]);
    }
    // An empty string padded to width indents the values to where the description starts.
    std::printf("  %*s  %s\n", static_cast<int>(width), "", values.c_str());
  }
}

int RunInfo(const ParsedArguments& parsed) {
  if (parsed.positionals.size() != 1) UsageFail("info needs PLUGIN");
  double sampleRate = 44100.0;
  if (auto rate = parsed.Value("--rate")) sampleRate = ParseRate(*rate, 1000, 768000, "--rate");
  MachineChain chain = OpenChainOrFail(parsed.positionals[0], SupervisedOpening(CallSecondsOf(parsed)));
  TickLength tick = ResolveTickLength(parsed, sampleRate);
  const bool settingGiven = parsed.Has("--preset") || parsed.Has("--set") || parsed.Has("--design");
  if (settingGiven) {
    // Every stage is checked before any setting is resolved or anything printed, so a chain with
    // one unusable machine does not fail halfway through its output.
    for (const ChainStage& stage : chain.stages) RequireUsableLayout(*stage.library);
    // Takes the chain by name before the loop below, which reads each stage's values and notes;
    // without a setting option, ShowMachine ignores the values.
    ResolveChainSettings(chain, parsed, tick);
  }
  for (std::size_t k = 0; k < chain.stages.size(); ++k) {
    ChainStage& stage = chain.stages[k];
    // Each machine of a chain under a line that says how settings address it.
    if (!chain.single()) {
      // The number shown counts from 1, and a blank line separates each machine from the one
      // before it. A single machine gets no such heading.
      std::printf("%smachine %zu of the chain %s, addressed as %s:\n", k == 0 ? "" : "\n", k + 1,
                  chain.Addresses().c_str(), stage.address.c_str());
    }
    ShowMachine(stage.library.get(), tick, sampleRate, settingGiven, stage.values, stage.notes);
  }
  return 0;
}

constexpr Operand infoOperands[] = {pluginOperand, chainOperand};
constexpr auto infoOptions = JoinOptions(
    std::array<Option, 1>{{{.name = "--rate", .value = "HZ", .help = "the sample rate the texts assume, 1000 to 768000 (44100)", .shortName = "-r"}}},
    timingOptions, SettingOptions("sets one parameter, over the preset, as for render; the texts and\n"
                                  "quantities are then shown at that setting"),
    callLimitOptions);

}  // namespace

// constexpr alone would give this internal linkage; the extern declaration in commands.h, included
// above, makes it visible to the rest of the program. The operand and option tables it refers to
// are at namespace scope and so live as long as it does.
constexpr Command infoCommand = {
    .name = "info",
    .summary = "the machine's names, commands, parameters and named settings",
    .operands = "PLUGIN",
    .description = "Shows the machine's names, author and commands; each parameter's type, range, default and\n"
                   "no-change value, with the machine's own text right after it starts and at the defaults; and\n"
                   "the machine's named settings; with --preset or --set, the texts at that setting too. Where\n"
                   "this build knows the machine, each parameter's meaning as a quantity (a delay in ms and\n"
                   "samples, a gain in % and dB, a coefficient) and the machine's conversion.",
    .described = infoOperands,
    .options = infoOptions,
    .run = &RunInfo,
};

}  // namespace yorl::cli

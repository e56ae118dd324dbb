/*
 * Turns the PLUGIN argument into a chain of opened machines and gives each machine the settings
 * meant for it. OpenChainOrFail splits the argument into words, opens a library for each and then
 * assigns addresses. ResolveChainSettings needs those addresses and libraries, so it runs on a
 * chain that is already open. It sorts --preset, --set and --design by stage first, and resolves
 * values only when every option has found its machine. Options that are unknown, ambiguous or
 * repeated where one is allowed end in UsageFail.
 */
#include "yorl-host/cli/machine_chain.h"

#include <sys/stat.h>

#include <map>
#include <optional>

#include "yorl-host/cli/filter_design_option.h"
#include "yorl-host/cli/machine_search.h"
#include "yorl-host/cli/near_names.h"
#include "yorl-host/cli/parameter_settings.h"
#if !defined(_WIN32)
#include "yorl-host/cli/supervised_run.h"
#endif

namespace yorl::cli {
namespace {

// Anything stat can reach except a directory counts, and links are followed. A path that cannot be
// examined counts as no file.
bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The plug-in file's name without its folder and suffix: "Yorl Sprunde" of "dist/Yorl Sprunde.so".
std::string FileStem(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  // A name whose only dot is its first character keeps it, so the stem does not come out empty.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The id comes from the opened library's path, so a bare word and a full path to the same file
// give the same id.
std::string Id(const ChainStage& stage) { return IdOf(FileStem(stage.library->path())); }

bool Names(const ChainStage& stage, const std::string& name) {
  const MachineDescriptor& d = stage.library->descriptor();
  // The word must match exactly, while the other forms are compared loosely. A descriptor may
  // leave either name null, so each is checked before it is compared.
  return name == stage.word || IdOf(name) == Id(stage) || (d.name != nullptr && SameLooseName(name, d.name)) ||
         (d.shortName != nullptr && SameLooseName(name, d.shortName));
}

// The stage that `selector` ("sprunde", "sprunde#2", "Yorl Tavrin") names, or null when it names
// none, and so is no machine's name; fails when it names several and says not which.
ChainStage* StageNamed(MachineChain& chain, const std::string& selector) {
  std::string name = selector;
  std::optional<std::size_t> nth;
  std::size_t hash = selector.rfind('#');
  // Only one to three digits after the last "#" make a number, which also keeps std::stoul within
  // range. With "sprunde#2", hash is 7 and the size 9, so 2 <= 4 holds. Any other "#" stays part
  // of the name.
  if (hash != std::string::npos && hash + 1 < selector.size() &&
      selector.find_first_not_of("0123456789", hash + 1) == std::string::npos && selector.size() - hash <= 4) {
    name = selector.substr(0, hash);
    nth = std::stoul(selector.substr(hash + 1));
  }
  std::vector<ChainStage*> named;
  for (ChainStage& stage : chain.stages) {
    if (Names(stage, name)) named.push_back(&stage);
  }
  // This comes before the number is checked, so an unknown name with a number is also null and not
  // an error; SplitAddress then keeps the text whole.
  if (named.empty()) return nullptr;
  if (nth) {
    if (*nth < 1 || *nth > named.size()) {
      UsageFail(Quoted(selector) + " names no machine of the chain " + chain.Addresses() + ", which has " +
                std::to_string(named.size()) + " called " + Quoted(name));
    }
    // The number counts from 1 among the matches, not along the chain: in tavrin+sprunde+sprunde,
    // "sprunde#2" is named[1], the third stage.
    return named[*nth - 1];
  }
  if (named.size() > 1) {
    UsageFail(Quoted(name) + " is " + std::to_string(named.size()) + " machines of the chain " + chain.Addresses() +
              "; name one as " + named.front()->address + " to " + named.back()->address);
  }
  return named.front();
}

// "tavrin, sprunde#1 and sprunde#2".
std::string AddressList(const std::vector<ChainStage*>& stages) {
  std::string list;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == stages.size() ? " and " : ", ") + stages[i]->address;
  }
  return list;
}

struct Addressed {
  ChainStage* stage;  // null: the setting names no machine
  // What follows the machine's ":", or the whole text when no machine was split off.
  std::string setting;
};

// "MACHINE:SETTING" split where MACHINE names a stage of the chain; `end` is where the setting's
// name ends (at "=" for --set), and a ":" beyond it is part of its value.
Addressed SplitAddress(MachineChain& chain, const std::string& text, std::size_t end) {
  std::size_t colon = text.find(':');
  if (colon != std::string::npos && colon > 0 && colon < end) {
    if (ChainStage* stage = StageNamed(chain, text.substr(0, colon))) return {stage, text.substr(colon + 1)};
  }
  // A chain of one needs no address, so its machine takes the setting without a search. In a
  // longer chain the null leaves the caller to look for the machine that has it.
  return {chain.single() ? &chain.stages.front() : nullptr, text};
}

}  // namespace

std::string MachineChain::Addresses() const {
  std::string list;
  for (const ChainStage& stage : stages) list += (list.empty() ? "" : "+") + stage.address;
  return list;
}

std::vector<std::string> ChainWords(const std::string& argument) {
  // The file test comes before splitting, so an existing file with "+" in its name stays one
  // machine.
  if (argument.find('+') == std::string::npos || IsFile(argument)) return {argument};
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = argument.find('+', start);
    std::string word = argument.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    // Catches a leading, trailing or doubled "+". For "tavrin+", start equals the size, and substr
    // there gives an empty word.
    if (word.empty()) {
      UsageFail("PLUGIN " + Quoted(argument) + " has an empty machine; a chain is MACHINE+MACHINE..., as tavrin+sprunde");
    }
    words.push_back(word);
    if (plus == std::string::npos) return words;
    start = plus + 1;
  }
}

MachineChain OpenChainOrFail(const std::string& argument, const PluginOpening& opening) {
  MachineChain chain;
  const std::vector<std::string> words = ChainWords(argument);
  PluginOpening each = opening;
#if !defined(_WIN32)
  // One watch over the whole chain: the process that plays it is the one watched.
  if (words.size() > 1 && opening.supervised) {
    std::string natives;
    for (const std::string& word : words) {
      const std::string path = ResolvePluginArgument(word);
      RequireReadableFile(path, "plug-in");
      PluginKind kind = PluginKind::Native;
      // Only words whose header passes as native join the list; a chain of DLLs alone leaves it
      // empty and starts no watch here.
      if (WhyNotPlugin(path, &kind).empty() && kind == PluginKind::Native) natives += (natives.empty() ? "" : "+") + path;
    }
    if (!natives.empty()) SuperviseFromHere(natives, opening.callSeconds);
    // Cleared even when no native was found, so that opening the stages one by one below does not
    // ask for a watch per machine.
    each.supervised = false;
  }
#endif
  for (const std::string& word : words) {
    ChainStage stage;
    stage.word = word;
    stage.library = OpenPluginOrFail(word, each);
    chain.stages.push_back(std::move(stage));
  }
  // Two passes, because the first of two equal ids must already know of the second. With
  // tavrin+sprunde+sprunde the counts are 1 and 2, giving tavrin, sprunde#1 and sprunde#2.
  std::map<std::string, int> count, seen;
  for (const ChainStage& stage : chain.stages) ++count[Id(stage)];
  for (ChainStage& stage : chain.stages) {
    const std::string id = Id(stage);
    stage.address = count[id] > 1 ? id + "#" + std::to_string(++seen[id]) : id;
  }
  return chain;
}

void ResolveChainSettings(MachineChain& chain, const ParsedArguments& arguments, const TickLength& tick) {
  // The maps are keyed by the stages' addresses in memory, so chain.stages must not grow or be
  // reordered while this function runs.
  std::map<ChainStage*, std::optional<std::string>> presets;
  std::map<ChainStage*, std::vector<std::string>> settings;
  auto holders = [&](auto has) {
    std::vector<ChainStage*> found;
    for (ChainStage& stage : chain.stages) {
      if (has(*stage.library)) found.push_back(&stage);
    }
    return found;
  };
  for (const std::string& preset : arguments.Values("--preset")) {
    Addressed a = SplitAddress(chain, preset, preset.size());
    if (a.stage == nullptr) {
      auto found = holders([&](const host::PluginLibrary& l) { return FindNamedSetting(l, a.setting) != nullptr; });
      if (found.empty()) {
        UsageFail("no machine of the chain " + chain.Addresses() + " has a named setting " + Quoted(a.setting) +
                  " (info shows each machine's)");
      }
      if (found.size() > 1) {
        UsageFail(AddressList(found) + " have a named setting " + Quoted(a.setting) + "; give MACHINE:" + a.setting +
                  ", as " + found.front()->address + ":" + a.setting);
      }
      a.stage = found.front();
    }
    // Looking up a stage creates an entry without a value, so the optional, not the entry's
    // presence, tells whether a preset was given.
    if (presets[a.stage]) {
      UsageFail(chain.single() ? "--preset is given twice" : "--preset is given twice for " + a.stage->address);
    }
    presets[a.stage] = a.setting;
  }
  for (const std::string& setting : arguments.Values("--set")) {
    std::size_t equals = setting.find('=');
    // The search for ":" stops at "=". "sprunde:gain=1" has its colon at 7, before the "=" at 12,
    // and is split; "gain=1:2" has it at 6, after the "=" at 4, and stays whole.
    Addressed a = SplitAddress(chain, setting, equals == std::string::npos ? setting.size() : equals);
    if (a.stage == nullptr) {
      const std::string name = a.setting.substr(0, a.setting.find('='));
      auto found = holders([&](const host::PluginLibrary& l) { return FindParameterByName(l, name) != -1; });
      if (found.empty()) {
        UsageFail("no machine of the chain " + chain.Addresses() + " has a parameter " + Quoted(name) +
                  " (info shows each machine's)");
      }
      if (found.size() > 1) {
        UsageFail(AddressList(found) + " have a parameter " + Quoted(name) + "; give MACHINE:NAME=VALUE, as " +
                  found.front()->address + ":" + a.setting);
      }
      a.stage = found.front();
    }
    // Repeated --set for one machine are kept in command-line order.
    settings[a.stage].push_back(a.setting);
  }
  // --design gives its machine five raw values, before that machine's own --set.
  std::map<ChainStage*, std::vector<std::string>> designLines;
  for (const std::string& design : arguments.Values("--design")) {
    // Without a comma, find gives npos, the largest value, so a colon anywhere may end the
    // machine's name.
    Addressed a = SplitAddress(chain, design, design.find(','));
    if (a.stage == nullptr) {
      auto found = holders([](const host::PluginLibrary& l) { return TakesDesign(l); });
      if (found.size() > 1) {
        UsageFail(AddressList(found) + " take a --design; give MACHINE:" + a.setting + ", as " + found.front()->address + ":" +
                  a.setting);
      }
      if (!found.empty()) a.stage = found.front();
    }
    // Reached with null when no stage takes a design, and also checks a machine that was addressed
    // outright or is alone in the chain.
    if (a.stage == nullptr || !TakesDesign(*a.stage->library)) {
      UsageFail("--design sets the values of Yorl Tavrin, which " +
                (chain.single() ? std::string("this machine is not") : "the chain " + chain.Addresses() + " does not hold"));
    }
    if (designLines.count(a.stage) != 0) UsageFail("--design is given twice for " + a.stage->address);
    DesignedSettings designed = DesignOrFail(a.setting, tick.sampleRate);
    std::vector<std::string>& own = settings[a.stage];
    // The --set loop has already filled this list, so the design goes in at the front: five design
    // values and two of --set make seven, the design's at 0 to 4, wherever --design stood on the
    // command line.
    own.insert(own.begin(), designed.settings.begin(), designed.settings.end());
    designLines[a.stage] = designed.lines;
  }
  for (ChainStage& stage : chain.stages) {
    // Stages that no option named are resolved too, with an empty preset and an empty list.
    stage.values = ResolveSettings(*stage.library, presets[&stage], settings[&stage], tick, &stage.notes);
    const std::vector<std::string>& lines = designLines[&stage];
    // Placed after resolving, so the design's lines stand ahead of the notes already there.
    stage.notes.insert(stage.notes.begin(), lines.begin(), lines.end());
  }
}

}  // namespace yorl::cli

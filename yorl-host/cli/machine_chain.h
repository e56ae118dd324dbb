// Machines strung together as the host strings them: PLUGIN as "tavrin+sprunde", each machine an
// id, a name or a path, and the settings of --preset and --set handed to the machine they name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/cli/plugin_loading.h"
#include "yorl-host/common/machine_start.h"
#include "host/core/plugin_host.h"

namespace yorl::cli {

struct ChainStage {
  std::string word;     // as PLUGIN gives it: "tavrin", "./mine.so"
  std::string address;  // what a setting names it by: its id, "sprunde#2" for the second of an id
  std::unique_ptr<host::PluginLibrary> library;
  common::ParameterValueSet values;  // after ResolveChainSettings
  std::vector<std::string> notes;    // the values that units chose, as ResolveSettings says them
};

struct MachineChain {
  std::vector<ChainStage> stages;
  bool single() const { return stages.size() == 1; }
  // "tavrin+sprunde#2": the stages by their addresses.
  std::string Addresses() const;
};

// The words of PLUGIN: a file that exists is one machine whatever its name holds; otherwise each
// word between "+" is one. An empty word is refused.
std::vector<std::string> ChainWords(const std::string& argument);

// Opens every machine of PLUGIN, in order; `opening` as for OpenPluginOrFail, except that a chain
// with native plug-ins is supervised once, as a whole.
MachineChain OpenChainOrFail(const std::string& argument, const PluginOpening& opening);

// Hands each --preset and --set to its machine and resolves each machine's values. A setting is
// "MACHINE:SETTING" (MACHINE its id, name, short name or the word of PLUGIN, "#N" after it for
// the Nth of those it names), or SETTING alone when one machine of the chain alone has it. A
// machine takes one --preset.
void ResolveChainSettings(MachineChain& chain, const ParsedArguments& arguments, const TickLength& tick);

}  // namespace yorl::cli

// What render says about loudness and length: a machine whose starting state is loud, and how
// long --tail auto plays on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include <string>

#include "yorl-host/cli/command_line.h"
#include "yorl-host/common/machine_start.h"
#include "host/core/plugin_host.h"

namespace yorl::cli {

inline constexpr double autoTailLimitSeconds = 60.0;
inline constexpr float quietLevel = 1e-6f;          // -120 dBFS: the tail has died away
inline constexpr float stillRingingLevel = 1e-3f;   // -60 dBFS: the end of a render still sounds
inline constexpr double loudStartDb = 24.0;          // a starting state louder than this is warned of

// What the warnings below play to hear a machine, in blocks of at least this many samples (or the
// tick, when longer): a machine's output does not depend on how its input is cut (validate's
// "block sizes" check), and ticks of a few samples, each a round trip to a DLL's bridge, would
// keep a render waiting for its warnings.
inline constexpr int32_t probeBlockFrames = 4096;

// One line ("yorl-host: note: ...") when the machine's starting state gains more than loudStartDb
// somewhere, as plot measures it, saying that render plays from it and how to choose another
// setting; "" otherwise.
std::string StartingStateWarning(host::PluginLibrary& library, const TickLength& tick);

// How long the output must stay quiet before --tail auto ends: a second, or longer than the
// longest delay that the setting (or the defaults) gives, where the machine declares one.
int64_t QuietFramesForTail(const host::PluginLibrary& library, const common::ParameterValueSet& values, int sampleRate);

// One channel's machines: a chain's, in order.
using MachineRow = std::vector<std::unique_ptr<host::HostedMachine>>;

// The loudest output of each channel's chain over `frames` of silence (at most 3 s at 44.1 kHz),
// played in blocks of `blockFrames` after the end of a render; not finite counts as loud.
double PeakAfterTheEnd(std::vector<MachineRow>& channels, int64_t frames, int32_t blockFrames);

}  // namespace yorl::cli

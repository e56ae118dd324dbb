// render and synth in the Windows build: they read and write sound files through libsndfile,
// which the Windows build does not have. Each says so in one line and exits with 2.
#include "yorl-host/cli/commands.h"

namespace yorl::cli {
namespace {

int Unreachable(const ParsedArguments&) { return ExitUsage; }

constexpr const char* linuxOnly =
    "In the Linux build of yorl-host only: it reads and writes sound files through libsndfile,\n"
    "which yorl-host.exe does not have. Exits with 2.";

}  // namespace

constexpr Command renderCommand = {
    .name = "render",
    .summary = "plays IN through one machine per channel into OUT (Linux build only)",
    .operands = "PLUGIN IN OUT",
    .description = linuxOnly,
    .described = {},
    .options = {},
    .run = &Unreachable,
    .unavailable = "render needs libsndfile, which yorl-host.exe lacks: it is in the Linux build of yorl-host",
};

constexpr Command synthCommand = {
    .name = "synth",
    .summary = "writes a test signal to play through a machine (Linux build only)",
    .operands = "drums|sweep OUT",
    .description = linuxOnly,
    .described = {},
    .options = {},
    .run = &Unreachable,
    .unavailable = "synth needs libsndfile, which yorl-host.exe lacks: it is in the Linux build of yorl-host",
};

}  // namespace yorl::cli

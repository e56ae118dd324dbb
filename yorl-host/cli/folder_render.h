// render PLUGIN IN1 IN2 ... DIR/: each IN rendered into DIR under its own name, by a yorl-host of
// its own, so that a file that fails (or a machine that crashes on it) leaves the others done.
#pragma once

#include "yorl-host/cli/command_line.h"

namespace yorl::cli {

// More than one IN, or an OUT that is a folder (or ends in "/").
bool IsFolderRender(const ParsedArguments& parsed);

// Renders the files, --jobs at once, and prints one line for each in the order given, then the
// settings once; returns 0 when all were rendered, 1 when one failed, 2 when the command line was
// at fault.
int RenderFolder(const ParsedArguments& parsed);

}  // namespace yorl::cli

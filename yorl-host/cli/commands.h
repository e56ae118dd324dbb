// The commands of yorl-host, each declared with its options and help in its own file.
#pragma once

#include "yorl-host/cli/command_line.h"

namespace yorl::cli {

extern const Command infoCommand;
extern const Command renderCommand;
extern const Command plotCommand;
extern const Command validateCommand;
extern const Command synthCommand;
extern const Command listCommand;

}  // namespace yorl::cli

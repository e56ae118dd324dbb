// The commands of yorl-host; each takes the arguments after its name and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace yorl::cli {

using Arguments = std::vector<std::string>;

int RunInfo(const Arguments& arguments);
int RunRender(const Arguments& arguments);
int RunPlot(const Arguments& arguments);
int RunValidate(const Arguments& arguments);
int RunSynth(const Arguments& arguments);

}  // namespace yorl::cli

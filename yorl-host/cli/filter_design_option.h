// --design TYPE,f=FREQ[,q=Q|,bw=OCT|,s=SLOPE][,gain=G]: Yorl Tavrin's five raw values from a
// cookbook design (machines/tavrin/designer/filter_designer.h), as --set values.
#pragma once

#include <string>
#include <vector>

#include "host/core/plugin_host.h"

namespace yorl::cli {

struct DesignedSettings {
  std::vector<std::string> settings;  // "b0=#49151", ... in parameter order, for ResolveSettings
  std::vector<std::string> lines;     // the designer's description: the values, the realised filter, the deviation
};

// Whether `library` is the machine that --design designs for.
bool TakesDesign(const host::PluginLibrary& library);

// `text` designed at `sampleRate` (units as --set takes them: "f=1k", "f=2.5kHz", "gain=6dB");
// fails with the designer's reason for a malformed text or a refused design. A design out of reach
// of the steps gives the nearest stable values, and its lines say so.
DesignedSettings DesignOrFail(const std::string& text, double sampleRate);

}  // namespace yorl::cli

// The report of a run of the checks in the forms that CI systems read: JSON with everything the
// text report says (each check's name, result, findings, timings and replay line, the seed, the
// plug-in's path and descriptor), and JUnit XML with one testcase per check.
#pragma once

#include <string>
#include <vector>

#include "host/core/plugin_host.h"
#include "yorl-host/validation/isolation.h"

namespace yorl::validation {

struct RunSettings {
  uint64_t seed;
  int32_t samplesPerTick;
  double timeoutSeconds;
  bool inProcess;
};

// One check's result as the reports give it.
struct ReportedCheck {
  std::string name;
  std::string result;  // "pass", "fail", "skip" or "unavailable"
  std::vector<Finding> findings;
  std::string ended;   // how its process ended, when not of its own accord
  std::string replay;  // the command that runs it alone, for a failure
  double seconds;      // from its timing, or 0
};

// Sorts a check's outcome into the form above.
ReportedCheck Reported(const CheckResult& result, const std::string& replay);

// `library` is null for a plug-in that did not load: the report then has no descriptor.
std::string JsonReport(const std::string& path, const host::PluginLibrary* library, const RunSettings& settings,
                       const std::vector<ReportedCheck>& checks, bool passed);
std::string JunitReport(const std::string& path, const host::PluginLibrary* library, const RunSettings& settings,
                        const std::vector<ReportedCheck>& checks);

}  // namespace yorl::validation

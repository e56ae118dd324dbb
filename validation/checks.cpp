/*
 * Lists the checks in report order and runs one at a time against a plug-in, passing what it finds
 * straight to a sink. RunCheck gives each run a fresh Report, so the failure count and the memory
 * of repeated texts start empty for every check.
 */
#include "validation/checks.h"

#include <algorithm>
#include <exception>

#include "validation/check_functions.h"

namespace yorl::validation {
namespace {

constexpr int maximumFailuresShown = 8;

}  // namespace

void Report::Fail(const std::string& text) {
  // The same finding in another round says nothing new.
  if (std::find(failuresSent_.begin(), failuresSent_.end(), text) != failuresSent_.end()) return;
  failuresSent_.push_back(text);
  // Counting goes on past the limit: of ten distinct failures, eight are sent, the ninth sends
  // only the note and the tenth nothing.
  if (++failures_ <= maximumFailuresShown) sink_.Send({FindingKind::Fail, text});
  if (failures_ == maximumFailuresShown + 1) sink_.Send({FindingKind::Note, "further failures of this check are not shown"});
}
void Report::Note(const std::string& text) { sink_.Send({FindingKind::Note, text}); }
void Report::Pass(const std::string& summary) {
  if (failures_ == 0) sink_.Send({FindingKind::Pass, summary});
}
void Report::Unavailable(const std::string& why) { sink_.Send({FindingKind::Unavailable, why}); }

const std::vector<Check>& Checks() {
  static const std::vector<Check> checks = {
      {"descriptor", &CheckDescriptor, false},
      {"create and destroy", &CheckLifecycle, false},
      {"default operations", &CheckDefaultOperations, true},
      {"parameter texts", &CheckParameterTexts, true},
      {"no-change rule", &CheckNoChangeRule, true},
      {"process modes", &CheckModes, true},
      {"block sizes", &CheckBlockSizes, true},
      {"random sequences", &CheckRandomSequences, true},
      {"allocations", &CheckAllocations, true},
  };
  return checks;
}

void RunCheck(const Check& check, const Context& context, FindingSink& sink) {
  Report report(sink);
  try {
    check.run(context, report);
  } catch (const std::exception& error) {
    // Findings sent before the throw stand; this text goes through the same repeat and limit rules
    // as other failures.
    report.Fail(error.what());
  }
}

}  // namespace yorl::validation

// Where a check runs: away from the caller, so that a machine that crashes or hangs fails only the
// check in which it did so and the report goes on. Checks started one after another run side by
// side, so that a machine that hangs in every check costs one time limit, not one per check.
//
// yorl-host runs each check in a process forked from its own (validation/fork_isolation.h); a
// system without fork would start a child process that opens the plug-in anew.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "yorl-host/validation/checks.h"

namespace yorl::validation {

// What a check found, and how its run ended when not of its own accord.
struct CheckOutcome {
  std::vector<Finding> findings;
  std::string ended;  // "the machine crashed (Segmentation fault)", or empty

  bool failed() const {
    if (!ended.empty()) return true;
    for (const Finding& finding : findings) {
      if (finding.kind == FindingKind::Fail) return true;
    }
    return false;
  }
};

class RunningCheck {
 public:
  virtual ~RunningCheck() = default;
  // Waits for the check to end.
  virtual CheckOutcome Finish() = 0;
};

class Isolation {
 public:
  virtual ~Isolation() = default;
  // Starts the check and returns at once; fails with one line when it cannot be started.
  virtual std::unique_ptr<RunningCheck> Start(const Check& check, const Context& context) = 0;
};

// The result of each check of a run, in the order of the report.
struct CheckResult {
  const Check& check;
  std::string skipped;   // why the check did not run, or empty
  CheckOutcome outcome;  // when it ran
};

// Starts every check of `checks` in `isolation`, then hands each result to `onResult` in their
// order as soon as it and those before it have ended. A check that needs a usable value block is
// skipped when `layoutProblem` says why the plug-in has none.
template <class OnResult>
void RunChecks(const std::vector<Check>& checks, const Context& context, Isolation& isolation,
               const std::string& layoutProblem, OnResult onResult) {
  std::vector<std::unique_ptr<RunningCheck>> running(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].needsUsableLayout && !layoutProblem.empty()) continue;
    running[i] = isolation.Start(checks[i], context);
  }
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (!running[i]) {
      onResult(CheckResult{checks[i], layoutProblem, {}});
    } else {
      onResult(CheckResult{checks[i], {}, running[i]->Finish()});
    }
  }
}

}  // namespace yorl::validation

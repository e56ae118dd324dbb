// Each check right away in this process, one after another, for a debugger (`validate
// --in-process`) or a machine trusted not to crash: a crash or a hang takes the whole run down,
// and no time limit applies.
#pragma once

#include "yorl-host/validation/isolation.h"

namespace yorl::validation {

class InProcessIsolation : public Isolation {
 public:
  std::unique_ptr<RunningCheck> Start(const Check& check, const Context& context) override {
    auto done = std::make_unique<Done>();
    RunCheck(check, context, *done);
    return done;
  }

 private:
  struct Done : RunningCheck, FindingSink {
    CheckOutcome outcome;
    void Send(const Finding& finding) override { outcome.findings.push_back(finding); }
    CheckOutcome Finish() override { return outcome; }
  };
};

}  // namespace yorl::validation

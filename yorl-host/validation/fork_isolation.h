// Each check in a process forked from this one, under a time limit. The child sends its findings
// to the parent through a pipe as it makes them, and writes each call it makes to a record that
// both share (validation/child_protocol.h), so that what it found before a crash is kept; the
// parent tells from the child's end whether it crashed, hung or was ended, and in which call.
#pragma once

#include "yorl-host/validation/isolation.h"

namespace yorl::validation {

class ForkIsolation : public Isolation {
 public:
  // A child reconnects the context's library before its first call, so that a plug-in behind the
  // bridge gets a bridge of its own. A check that runs longer than `checkSeconds` counts as hung.
  explicit ForkIsolation(double checkSeconds) : checkSeconds_(checkSeconds) {}

  std::unique_ptr<RunningCheck> Start(const Check& check, const Context& context) override;

 private:
  double checkSeconds_;
};

}  // namespace yorl::validation

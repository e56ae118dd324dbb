// What a check's process tells the process that started it, in one place for every isolation:
// its findings as lines through a pipe (or any byte stream), as it makes them, so that what it
// found before a crash is kept; and the call it is making, in a record in memory that both
// processes share, so that the parent can say which call a machine hung or crashed in. Used by
// the isolations that run a check in a child process (validation/fork_isolation.h,
// validation/windows_isolation.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "yorl-host/validation/checks.h"

namespace yorl::validation {

// One finding per line: its kind's letter, a space and its text with any line break made a space.
std::string FindingLine(const Finding& finding);
// Every whole line of a known kind in what the child sent.
std::vector<Finding> ParseFindings(const std::string& stream);

// A child ended for running longer than `seconds`: "the machine did not finish within 3 s".
std::string HungText(double seconds);

// The call that a check's process makes now or made last, written before and after each call on
// a machine (validation/watched_machine.h). Plain bytes, for memory shared between processes.
struct CallRecord {
  char call[200];              // "ProcessBlock (512 samples, mode 3; block 17, after Gain 1, Delay 2)"
  int64_t startedNs;           // CLOCK_MONOTONIC (steady_clock) when the call began
  int64_t endedNs;             // when it returned, or 0 while it runs
  uint32_t calls;              // calls made so far
  alignas(8) int64_t readyNs;  // when the check's process had loaded the machine, or 0 before
};

// The current time on the clock of `CallRecord`.
int64_t MonotonicNanoseconds();

// The call that a check's process ended in, for the line that says how it ended: ", in
// ProcessBlock (...), which had run for 9.98 s" (with `howLong`) or ", in ParameterText (...)";
// ", after ..." when the last call had returned; empty before the first call.
std::string CallEndedIn(const CallRecord& record, int64_t nowNs, bool howLong);

}  // namespace yorl::validation

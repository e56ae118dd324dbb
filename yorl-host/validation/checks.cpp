/*
 * Holds the table of validation checks, finds one by name and runs it, turning its outcome into
 * findings sent to a sink. RunCheck resets the current session, lets the check report through a
 * Report, then has ReportWatched judge what the session gathered about the machine calls
 * meanwhile. Report counts the failures, which decides whether a pass may be sent and when further
 * failures are no longer shown. The watches of a table entry select which of the gathered tallies
 * matter to that check.
 */
#include "yorl-host/validation/checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "yorl-host/validation/check_functions.h"
#include "yorl-host/validation/child_protocol.h"
#include "yorl-host/validation/watched_machine.h"

namespace yorl::validation {
namespace {

// Counts distinct texts, because Fail drops repeats before it counts.
constexpr int maximumFailuresShown = 8;

// Any value but the two tested for reads as the underflow flag, even zero, so this is for flags
// known to be raised; ReportWatched asks only when a tally has flagged calls.
std::string FlagNames(uint32_t flags) {
  namespace fs = probes::in_process::float_status;
  if (flags == (fs::FlagDenormalOperand | fs::FlagUnderflow)) return "denormal-operand and underflow flags";
  return flags == fs::FlagDenormalOperand ? "denormal-operand flag" : "underflow flag";
}

// What the check's machines did that its watches hold against them, and its timing.
void ReportWatched(const Check& check, const Watched& watched, Report& report) {
  const std::pair<const char*, const Watched::FloatTally*> tallies[] = {
      {"ProcessBlock", &watched.process}, {"ApplyParameters", &watched.apply}, {"a call", &watched.other}};
  for (const auto& [name, tally] : tallies) {
    // Subnormal numbers are held against ProcessBlock and ApplyParameters only; the tally of other
    // calls is left out here, but not from the control word test below.
    if ((check.watches & WatchSubnormalFlags) && tally->flagged > 0 && tally != &watched.other) {
      report.Fail(std::string(name) + " computes on subnormal numbers (it raises the " + FlagNames(tally->flags) +
                  ") in " + std::to_string(tally->flagged) + " of " + std::to_string(tally->calls) +
                  " calls; first in " + tally->first);
    }
    if ((check.watches & WatchControlWord) && tally->controlChanged > 0) {
      report.Fail(std::string(name) + " leaves the floating-point control word changed in " +
                  std::to_string(tally->controlChanged) + " of " + std::to_string(tally->calls) + " calls; first " +
                  tally->firstControl);
    }
  }
  // Without samples there is no time per sample, and the division below would be by zero.
  if ((check.watches & WatchBlockTimes) && watched.samples > 0) {
    char text[160];
    std::snprintf(text, sizeof text, "ProcessBlock: %.1f ns per sample over %lld samples in %ld blocks; slowest %.3f ms, ",
                  static_cast<double>(watched.processNs) / static_cast<double>(watched.samples),
                  static_cast<long long>(watched.samples), watched.blocks, static_cast<double>(watched.slowestNs) * 1e-6);
    // The slowest call's description is appended outside the buffer, so its length cannot cut the
    // figures short. A slowestNs of 2500000 shows as 2.500 ms.
    report.Timing(text + watched.slowest);
  }
}

}  // namespace

void Report::Fail(const std::string& text) {
  // The same finding in another round says nothing new.
  if (std::find(failuresSent_.begin(), failuresSent_.end(), text) != failuresSent_.end()) return;
  failuresSent_.push_back(text);
  // The first 8 distinct failures are sent and the ninth sends the note below instead. From the
  // tenth on nothing is sent, but failures_ still grows.
  if (++failures_ <= maximumFailuresShown) sink_.Send({FindingKind::Fail, text});
  if (failures_ == maximumFailuresShown + 1) sink_.Send({FindingKind::Note, "further failures of this check are not shown"});
}
void Report::Note(const std::string& text) { sink_.Send({FindingKind::Note, text}); }
void Report::Pass(const std::string& summary) {
  // Looks at the failures so far, so a check can call it unconditionally, after its last test.
  if (failures_ == 0) sink_.Send({FindingKind::Pass, summary});
}
void Report::Unavailable(const std::string& why) { sink_.Send({FindingKind::Unavailable, why}); }
void Report::Timing(const std::string& text) { sink_.Send({FindingKind::Timing, text}); }

// Built once, on the first call, and constant from then on, so the pointers FindCheck returns stay
// valid. The last field of an entry is its watches; with 0, ReportWatched adds nothing for that
// check.
const std::vector<Check>& Checks() {
  constexpr unsigned processing = WatchSubnormalFlags | WatchBlockTimes;
  static const std::vector<Check> checks = {
      {"descriptor", &CheckDescriptor, false,
       "GetInfo gives one sound descriptor: printable texts, interface version, parameter types and ranges", 0},
      {"create and destroy", &CheckLifecycle, false,
       "machines are made and unmade without leaks, also with each allocation refused in turn", 0},
      {"default operations", &CheckDefaultOperations, true, "the host hooks answer their defaults; commands show their texts", 0},
      {"parameter texts", &CheckParameterTexts, true,
       "every index in range gives a printable text within valueText; others give null", 0},
      {"no-change rule", &CheckNoChangeRule, true, "a value block of no-change values changes neither texts nor output",
       processing},
      {"process modes", &CheckModes, true, "each process mode reads and writes what it should", processing},
      {"block sizes", &CheckBlockSizes, true, "any cut of the input into blocks gives the output of one block", processing},
      {"random sequences", &CheckRandomSequences, true,
       "random values, inputs, modes and tick lengths: texts fit, output finite and bounded", processing},
      {"allocations", &CheckAllocations, true, "ProcessBlock and ApplyParameters allocate nothing", 0},
      {"real-time calls", &CheckRealTimeCalls, true,
       "ProcessBlock and ApplyParameters call no function but the pure ones of the C runtime (no lock, wait, sleep, "
       "I/O or system call)",
       0},
      {"floating point", &CheckSubnormals, true,
       "impulse and noise, then long silence, at several settings: no call computes on subnormals or leaves the "
       "floating-point control word changed",
       WatchSubnormalFlags | WatchControlWord | WatchBlockTimes},
      {"silence and tails", &CheckTails, true,
       "after the input stops the output stays finite; how long tails take to fall below -120 dBFS; recovery from "
       "one non-finite sample",
       WatchBlockTimes},
      {"settings", &CheckSettings, true,
       "the same values give the same texts and output, applied once, again, or field by field in either order", 0},
  };
  return checks;
}

const Check* FindCheck(const std::string& name) {
  for (const Check& check : Checks()) {
    if (name == check.name) return &check;
  }
  return nullptr;
}

// Sends the check's own findings first, then those of its watches, then the time taken.
void RunCheck(const Check& check, const Context& context, FindingSink& sink, CallRecord* record) {
  Report report(sink);
  CallRecord here{};
  Session& session = CurrentSession();
  // Clears the tallies of an earlier check, which would otherwise be reported as this one's. It
  // must come before the record is set, as it overwrites the whole session.
  session = Session{};
  // Without a caller's record a local one is used, so the handler below can read the last call
  // without a null test.
  session.record = record != nullptr ? record : &here;
  const int64_t start = MonotonicNanoseconds();
  try {
    check.run(context, report);
  } catch (const std::exception& error) {
    // The host's error (a crash behind the bridge, a call that did not come back) with the call
    // and its arguments.
    const CallRecord& last = *session.record;
    // The call is named only if one was begun and has no end time, meaning the error came during
    // it. strnlen keeps the read inside the array even when the text fills it without a
    // terminator.
    std::string call = last.endedNs == 0 && last.calls > 0 ? std::string(last.call, strnlen(last.call, sizeof last.call)) : "";
    const std::string what = error.what();
    // The call only when the host's text does not already say it all ("crashed in CreateMachine").
    report.Fail(what + (call.empty() || what.find(call) != std::string::npos ? std::string() : "; the call: " + call));
  }
  // Placed after the handler, so what was gathered before an exception is reported too.
  ReportWatched(check, session.watched, report);
  char took[48];
  std::snprintf(took, sizeof took, "%.3g s", static_cast<double>(MonotonicNanoseconds() - start) * 1e-9);
  // Three significant digits: 1.2345 seconds gives "check 1.23 s". The time includes reporting the
  // watches.
  report.Timing(std::string("check ") + took);
}

}  // namespace yorl::validation

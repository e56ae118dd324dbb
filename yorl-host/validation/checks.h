// The conformance checks of `yorl-host validate`: what our test suite demands of every machine,
// run against any plug-in of this interface. A check reports what it finds line by line; an
// isolation (validation/isolation.h) runs it where a machine that crashes or hangs takes only
// that check down.
//
// To add a check: write its function beside the others of its kind (or in a file of its own),
// declare it in validation/check_functions.h, and give it a line in the list in checks.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/plugin_host.h"

namespace yorl::validation {

struct Context {
  host::PluginLibrary& library;
  int32_t samplesPerTick;
  uint64_t seed;
};

enum class FindingKind {
  Fail,         // the machine breaks a rule
  Note,         // worth knowing, not a failure
  Pass,         // the check's summary, when nothing failed
  Unavailable,  // the check cannot run in this build
  Timing,       // how long the check and its calls took
};
struct Finding {
  FindingKind kind;
  std::string text;
};

// Where a check's findings go, each as soon as it is made.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  virtual void Send(const Finding& finding) = 0;
};

// What one check found. Each finding is sent on at once, so that a machine that crashes later in
// the check still leaves what was found before.
class Report {
 public:
  explicit Report(FindingSink& sink) : sink_(sink) {}
  // The same failure twice is sent once; after the first few, one note says that more are not shown.
  void Fail(const std::string& text);
  void Note(const std::string& text);
  void Pass(const std::string& summary);     // sent only when nothing failed
  void Unavailable(const std::string& why);  // the check cannot run in this build
  void Timing(const std::string& text);
  bool failed() const { return failures_ > 0; }

 private:
  FindingSink& sink_;
  int failures_ = 0;
  std::vector<std::string> failuresSent_;
};

// What a check watches beside its own findings, on every machine it starts (validation/watched_machine.h).
enum CheckWatch : unsigned {
  WatchNothing = 0,
  WatchSubnormalFlags = 1,  // ProcessBlock and ApplyParameters must not compute on subnormals
  WatchControlWord = 2,     // no call may leave the floating-point control words changed
  WatchBlockTimes = 4,      // time per sample and the slowest block, as the check's timing
};

struct Check {
  const char* name;
  void (*run)(const Context&, Report&);
  bool needsUsableLayout;  // skipped when the descriptor gives no usable value block
  const char* proves;      // one line: what passing it shows
  unsigned watches;        // CheckWatch bits
};

// Every check, in the order of the report.
const std::vector<Check>& Checks();

// The check of that name, or null.
const Check* FindCheck(const std::string& name);

struct CallRecord;
// Runs `check` in this process; an exception that it lets out ends it as one more failure. Every
// call on a machine is written to `record` when one is given (validation/child_protocol.h); the
// check's time and what it watches are sent as its last findings.
void RunCheck(const Check& check, const Context& context, FindingSink& sink, CallRecord* record = nullptr);

}  // namespace yorl::validation

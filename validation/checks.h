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

#include "host/plugin_host.h"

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

 private:
  FindingSink& sink_;
  int failures_ = 0;
  std::vector<std::string> failuresSent_;
};

struct Check {
  const char* name;
  void (*run)(const Context&, Report&);
  bool needsUsableLayout;  // skipped when the descriptor gives no usable value block
};

// Every check, in the order of the report.
const std::vector<Check>& Checks();

// Runs `check` in this process; an exception that it lets out ends it as one more failure.
void RunCheck(const Check& check, const Context& context, FindingSink& sink);

}  // namespace yorl::validation

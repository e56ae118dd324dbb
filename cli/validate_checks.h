// The checks of `yorl-host validate`: what our test suite demands of every machine, run against
// any plug-in of this interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin_host.h"

namespace yorl::cli::validation {

struct Context {
  host::PluginLibrary& library;
  int32_t samplesPerTick;
  uint64_t seed;
};

// What one check found. Each line is sent on at once, so that a machine that crashes later in
// the check still leaves what was found before.
class Report {
 public:
  explicit Report(int fd) : fd_(fd) {}
  void Fail(const std::string& text);
  void Note(const std::string& text);
  void Pass(const std::string& summary);      // said when nothing failed
  void Unavailable(const std::string& why);   // the check cannot run in this build
  bool failed() const { return failures_ > 0; }

 private:
  void Send(char kind, const std::string& text);
  int fd_;
  int failures_ = 0;
  std::vector<std::string> failuresSent_;
};

// Line kinds in the stream from a check to the report.
inline constexpr char LineFail = 'F', LineNote = 'N', LinePass = 'P', LineUnavailable = 'U';

struct Check {
  const char* name;
  void (*run)(const Context&, Report&);
  bool needsUsableLayout;  // skipped when the descriptor gives no usable value block
};

const std::vector<Check>& Checks();

}  // namespace yorl::cli::validation

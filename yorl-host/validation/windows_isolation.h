// Each check in a child process of its own on Windows, where there is no fork: the program starts
// itself again with its own arguments, and the variable YORL_ISOLATED_CHECK in the child's
// environment names the check to run and the pipe that takes its findings (the line protocol of
// validation/child_protocol.h). The child opens the plug-in anew and runs that one check. The
// children run side by side, each in a job object that ends them when the parent goes; one that
// passes the time limit is ended by the parent and counts as hung.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "yorl-host/validation/isolation.h"

namespace yorl::validation {

class WindowsIsolation : public Isolation {
 public:
  // A check that runs longer than `checkSeconds` counts as hung.
  explicit WindowsIsolation(double checkSeconds);
  ~WindowsIsolation() override;

  std::unique_ptr<RunningCheck> Start(const Check& check, const Context& context) override;

 private:
  double checkSeconds_;
  void* job_;  // the children's job object, or null where the system gives none
};

// True in a child that WindowsIsolation started.
bool IsIsolatedCheckChild();

// The child's part: opens the plug-in with `open` (which fails with a common::Failure or a
// host::HostError), runs the check the parent named on it and sends each finding to the parent,
// a crash in a machine's call included; then ends the process.
[[noreturn]] void RunIsolatedCheck(const std::function<std::unique_ptr<host::PluginLibrary>()>& open,
                                   int32_t samplesPerTick, uint64_t seed);

// The command line that starts `program` with `arguments`, each quoted as the C runtime's parser
// reads it back (spaces, quotes and backslashes before them included).
std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace yorl::validation

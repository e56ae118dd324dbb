// Where a command's output goes: a file, written through AtomicOutput, or "-", the standard
// output, as SoX has it. The standard output gets the whole file once it is complete (in memory
// until then), so that a WAV's header is final and a failed command writes nothing to the pipe.
#pragma once

#include <optional>
#include <string>

#include "yorl-host/cli/atomic_output.h"

namespace yorl::cli {

// "-": the standard output (as OUT) or the standard input (as IN).
inline bool IsStandardStream(const std::string& path) { return path == "-"; }

class OutputTarget {
 public:
  explicit OutputTarget(const std::string& path);
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

#if !defined(_WIN32)
  int fd() const;
#endif
  void Write(const std::string& data);
  // The file renamed into place, or everything written copied to the standard output.
  void Commit();

 private:
  std::optional<AtomicOutput> file_;
#if defined(_WIN32)
  std::string buffer_;
#else
  int memory_ = -1;  // the standard output's file, in memory
#endif
};

#if !defined(_WIN32)
// The standard input read to its end into a file in memory, as a path that opens it
// ("/proc/self/fd/N"), so that a format that needs seeking reads from a pipe too. Fails with one
// line when nothing comes.
std::string SpooledStandardInput();
#endif

// Where the summary goes: the standard error when the output goes to the standard output.
std::FILE* ReportStream(const std::string& outPath);

}  // namespace yorl::cli

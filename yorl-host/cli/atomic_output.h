// An output file written under a temporary name beside its target and renamed into place, so that
// a failed or interrupted command leaves neither a truncated file nor a changed old one. On Linux
// the file has no name at all while it is written (O_TMPFILE): it gets one (linkat) only once it
// is complete, just before the rename, so that even a killed process leaves nothing behind.
// atomic_output.cpp natively, atomic_output_windows.cpp in yorl-host.exe (paths in UTF-8, written
// through the system's wide calls).
#pragma once

#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace yorl::cli {

// Fails with one line when `path` cannot be an output: its folder is missing, or it is a folder.
void RequireWritableTarget(const std::string& path, const std::string& role);

// Sets what the handler of a signal that ends the command does first, before it removes the
// temporary file (a progress line to be cleared); async-signal-safe calls only. Null for nothing.
void SetEndingSignalAction(void (*action)());

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

class AtomicOutput {
 public:
  // Creates the temporary file; fails with one line when the folder does not take it.
  explicit AtomicOutput(const std::string& target);
  ~AtomicOutput();  // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

#if !defined(_WIN32)
  int fd() const { return fd_; }
#endif
  // Writes all of `data` at the current position.
  void Write(const std::string& data);
  // Flushes, closes and renames the file into place.
  void Commit();

 private:
  std::string target_;
  std::string temporary_;
#if defined(_WIN32)
  void* file_ = nullptr;  // a HANDLE
#else
  bool NameUnnamed(sigset_t* before);
  int fd_ = -1;
  bool unnamed_ = false;  // an O_TMPFILE file, named only in Commit
#endif
  bool committed_ = false;
};

}  // namespace yorl::cli

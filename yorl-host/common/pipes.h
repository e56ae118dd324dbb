// What yorl-host does with the standard streams beyond reading and writing them: a temporary file
// for what must be held whole (in TMPDIR, on disk, never in memory), and the end of a program whose
// output pipe was closed by its reader.
#pragma once

#include <string>

namespace yorl::common {

#if !defined(_WIN32)
// An unnamed file in TMPDIR (or /tmp), open for reading and writing, gone once closed; `what`
// names its contents in the one line that fails when the folder does not take it.
int TemporaryFile(const std::string& what);
// The folder TemporaryFile uses, for messages.
std::string TemporaryFolder();
#endif

// When `error` is EPIPE (the reader of the output has gone, as with `| head`), ends the process
// by SIGPIPE, as a program in a pipeline ends, without a word; with SIGPIPE ignored from the
// start it returns, and the caller reports the write as failed. On Windows, where there is no
// SIGPIPE, a write that failed on a closed pipe (by the system's last error) exits with the
// status a shell gives a process ended by it (141).
void EndIfReaderGone(int error);

}  // namespace yorl::common

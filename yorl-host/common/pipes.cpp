#include "yorl-host/common/pipes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "yorl-host/common/failure.h"
#include "yorl-host/common/printable_text.h"

#if defined(_WIN32)
#include <stdlib.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace yorl::common {

#if !defined(_WIN32)
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

int TemporaryFile(const std::string& what) {
  // Beyond the file-size limit a write then fails with EFBIG and is reported, as on a full disk.
  signal(SIGXFSZ, SIG_IGN);
  const std::string folder = TemporaryFolder();
  int fd = -1;
#if defined(O_TMPFILE)
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // Filesystems without unnamed files: a named one, removed at once.
  std::string pattern = folder + "/.yorl-host.XXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) Fail("cannot keep " + what + " in a temporary file in " + Quoted(folder) + ": " + std::strerror(errno));
  unlink(pattern.c_str());
  return fd;
}
#endif

void EndIfReaderGone(int error) {
#if defined(_WIN32)
  // The C runtime gives a write into a closed pipe as EINVAL; the system's own error tells
  // (Windows gives one of the first two, wine on a Unix pipe the third).
  const DWORD system = GetLastError();
  if (error == EPIPE || system == ERROR_BROKEN_PIPE || system == ERROR_NO_DATA || system == ERROR_PIPE_NOT_CONNECTED) {
    _exit(128 + 13);
  }
#else
  if (error != EPIPE) return;
  // The write that failed left SIGPIPE pending on this thread, which may block it (the render's
  // writer does): let it through here, where it ends the process through the handlers in place.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  raise(SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
#endif
}

}  // namespace yorl::common

/*
 * Points the whole process's standard error at /dev/null while at least one wanted scope is open.
 * The first scope in saves the descriptor and the last one out restores it, under one mutex.
 */
#include "yorl-host/sound/quiet_standard_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace yorl::sound {
namespace {

std::mutex mutex;
int users = 0;    // scopes open now
int saved = -1;   // the standard error while it goes nowhere

}  // namespace

QuietStandardError::QuietStandardError(bool wanted) : wanted_(wanted) {
  if (!wanted_) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (users++ == 0) {
    // Copied before dup2 replaces it, or nothing could be restored.
    saved = dup(STDERR_FILENO);
    int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && nowhere >= 0) dup2(nowhere, STDERR_FILENO);
    if (nowhere >= 0) close(nowhere);
  }
}

QuietStandardError::~QuietStandardError() {
  if (!wanted_) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (--users == 0 && saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
    saved = -1;
  }
}

}  // namespace yorl::sound

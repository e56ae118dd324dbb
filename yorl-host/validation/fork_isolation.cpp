#include "yorl-host/validation/fork_isolation.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "yorl-host/common/failure.h"
#include "yorl-host/validation/child_protocol.h"

namespace yorl::validation {
namespace {

// The child's side: writes each finding at once, so that a crash right after loses nothing.
class PipeSink : public FindingSink {
 public:
  explicit PipeSink(int fd) : fd_(fd) {}
  void Send(const Finding& finding) override {
    std::string line = FindingLine(finding);
    std::size_t written = 0;
    while (written < line.size()) {
      ssize_t n = write(fd_, line.data() + written, line.size() - written);
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

class ForkedCheck : public RunningCheck {
 public:
  ForkedCheck(pid_t child, int channel, double seconds, CallRecord* record)
      : child_(child), channel_(channel), seconds_(seconds), record_(record) {}
  // A check never finished (the run failed before its turn) is ended, not left running.
  ~ForkedCheck() override {
    munmap(record_, sizeof(CallRecord));
    if (channel_ < 0) return;
    kill(child_, SIGKILL);
    close(channel_);
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  CheckOutcome Finish() override {
    std::string stream;
    char buffer[4096];
    for (ssize_t n; (n = read(channel_, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      stream.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel_);
    channel_ = -1;
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    CheckOutcome outcome;
    outcome.findings = ParseFindings(stream);
    const int64_t now = MonotonicNanoseconds();
    const std::string call = CallEndedIn(*record_, now, false);
    if (WIFSIGNALED(status)) {
      int signalNumber = WTERMSIG(status);
      outcome.ended = signalNumber == SIGALRM
                          ? HungText(seconds_) + CallEndedIn(*record_, now, true)
                          : std::string("the machine crashed (") + strsignal(signalNumber) + ")" + call;
      // A hung check ran for the whole limit.
      if (signalNumber == SIGALRM) outcome.findings.push_back({FindingKind::Timing, "check " + SecondsText(seconds_) + " s"});
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // The check's process ends only with 0; anything else is the machine ending it, or a
      // sanitizer stopping it after a fault (its report is on standard error).
      outcome.ended = "the machine ended the process with status " + std::to_string(WEXITSTATUS(status)) +
                      " (after a fault that a sanitizer caught, if one reported on standard error)" + call;
    }
    return outcome;
  }

 private:
  pid_t child_;
  int channel_;
  double seconds_;
  CallRecord* record_;
};

}  // namespace

std::unique_ptr<RunningCheck> ForkIsolation::Start(const Check& check, const Context& context) {
  int channel[2];
  if (pipe(channel) != 0) common::Fail(std::string("cannot run the checks: ") + std::strerror(errno));
  // The call the child makes, for the parent to read however the child ends.
  void* shared = mmap(nullptr, sizeof(CallRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) common::Fail(std::string("cannot run the checks: ") + std::strerror(errno));
  auto* record = new (shared) CallRecord{};
  // What is buffered would otherwise be written twice, by the child too.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) common::Fail(std::string("cannot run the checks: ") + std::strerror(errno));
  if (child == 0) {
    close(channel[0]);
    PipeSink sink(channel[1]);
    // A DLL's check has a bridge of its own; wine's start-up is not the machine's time (starting
    // and loading have their own limits there).
    try {
      if (auto* reconnect = context.library.extension<host::ForkReconnect>()) reconnect->Reconnect();
    } catch (const std::exception& error) {
      sink.Send({FindingKind::Fail, error.what()});
      _exit(0);
    }
    // SIGALRM ends a child that runs too long; the parent reads it as a hang.
    itimerval limit{};
    limit.it_value.tv_sec = static_cast<time_t>(checkSeconds_);
    limit.it_value.tv_usec = static_cast<suseconds_t>((checkSeconds_ - std::floor(checkSeconds_)) * 1e6);
    setitimer(ITIMER_REAL, &limit, nullptr);
    RunCheck(check, context, sink, record);
    _exit(0);
  }
  close(channel[1]);
  return std::make_unique<ForkedCheck>(child, channel[0], checkSeconds_, record);
}

}  // namespace yorl::validation

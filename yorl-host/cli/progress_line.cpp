#include "yorl-host/cli/progress_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "yorl-host/cli/atomic_output.h"

namespace yorl::cli {
namespace {

constexpr int lineWidth = 72;  // every line is padded to this, so that a shorter one covers a longer

// For the handler of an ending signal: the line's fd while a line stands, else -1.
volatile int standingLineFd = -1;

void ClearStandingLine() {
  const int fd = standingLineFd;
  if (fd < 0) return;
  char blank[lineWidth + 2];
  blank[0] = '\r';
  for (int i = 1; i <= lineWidth; ++i) blank[i] = ' ';
  blank[lineWidth + 1] = '\r';
  ssize_t ignored = write(fd, blank, sizeof blank);
  (void)ignored;
}

void WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n <= 0) return;  // a terminal gone away takes no progress
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

ProgressLine::ProgressLine(sf_count_t inputFrames, sf_count_t tailFrames, bool tailEndsWhenQuiet, int sampleRate,
                           sf_count_t shownFromFrames)
    : input_(inputFrames), tail_(tailFrames), tailEndsWhenQuiet_(tailEndsWhenQuiet), sampleRate_(sampleRate),
      shownFrom_(shownFromFrames) {
  if (isatty(STDERR_FILENO) && (input_ < 0 || input_ + tail_ > shownFrom_)) fd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

ProgressLine::~ProgressLine() {
  if (drawn_) {
    ClearStandingLine();
    standingLineFd = -1;
    SetEndingSignalAction(nullptr);
  }
  if (fd_ >= 0) close(fd_);
}

void ProgressLine::Update(sf_count_t framesDone) {
  // A render whose length is not known waits until it is long.
  const bool lengthKnown = input_ >= 0 && !tailEndsWhenQuiet_;
  if (fd_ < 0 || (!lengthKnown && framesDone <= shownFrom_)) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  Draw(framesDone, false);
}

void ProgressLine::Finish(sf_count_t framesDone) {
  if (!drawn_) return;
  Draw(framesDone, true);
  WriteAll(fd_, "\n", 1);
  standingLineFd = -1;
  SetEndingSignalAction(nullptr);
  drawn_ = false;
}

void ProgressLine::Draw(sf_count_t framesDone, bool done) {
  if (!drawn_) {
    standingLineFd = fd_;
    SetEndingSignalAction(&ClearStandingLine);
    drawn_ = true;
  }
  const double seconds = static_cast<double>(framesDone) / sampleRate_;
  char line[lineWidth + 2];
  int length = 0;
  if (input_ < 0 && !done) {
    length = std::snprintf(line, sizeof line, "\rrendering: %.1f s read so far (the input does not say its length)",
                           seconds);
  } else if (tailEndsWhenQuiet_ && framesDone >= input_ && !done) {
    length = std::snprintf(line, sizeof line, "\rrendering: %.1f s, the input done; playing on until quiet", seconds);
  } else {
    // With a tail that ends when quiet, the share of the input.
    const sf_count_t total = input_ + (tailEndsWhenQuiet_ ? 0 : tail_);
    const double share = done ? 1.0 : std::fmin(1.0, static_cast<double>(framesDone) / static_cast<double>(total));
    const int percent = static_cast<int>(100.0 * share);
    char bar[41];
    for (int i = 0; i < 40; ++i) bar[i] = i < percent * 40 / 100 ? '#' : '.';
    bar[40] = '\0';
    length = std::snprintf(line, sizeof line, "\rrendering [%s] %3d%%  %.1f s", bar, percent, seconds);
  }
  length = std::min(length, lineWidth + 1);
  while (length < lineWidth + 1) line[length++] = ' ';
  WriteAll(fd_, line, static_cast<std::size_t>(length));
}

}  // namespace yorl::cli

/*
 * Keeps one status line on a copy of the standard error. Update decides whether a drawing is due,
 * Draw builds and writes the text, and Finish or the destructor ends the line. While a line
 * stands, standingLineFd and the ending-signal action let a signal blank it; both are withdrawn
 * before the descriptor is closed. That state is shared by the process, so only one line may stand
 * at a time. Without a descriptor nothing is drawn.
 */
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

// Runs in a signal handler, so it uses only the stack and write, no stdio. The first return goes
// to the line's start, and the last brings the cursor back there after the 72 spaces.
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

// Repeats because write may take only part of the text.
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
                           sf_count_t shownFromFrames, ProgressShown shown)
    : input_(inputFrames), tail_(tailFrames), tailEndsWhenQuiet_(tailEndsWhenQuiet), sampleRate_(sampleRate),
      shownFrom_(shown == ProgressShown::Always ? 0 : shownFromFrames), start_(std::chrono::steady_clock::now()) {
  // With a threshold of 441000 frames, an input of 400000 and a tail of 44100 make 444100, so a
  // line is wanted on a terminal. A tail that ends when quiet counts at its longest.
  const bool wanted = shown == ProgressShown::Always ||
                      (shown == ProgressShown::WhenLong && isatty(STDERR_FILENO) && (input_ < 0 || input_ + tail_ > shownFrom_));
  // The 3 keeps the copy clear of the standard descriptors. If the copy fails, fd_ is -1 and no
  // line is drawn.
  if (wanted) fd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

double ProgressLine::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

ProgressLine::~ProgressLine() {
  if (drawn_) {
    // Blanked while the descriptor is still registered, then withdrawn, and only then closed, so a
    // late signal cannot write to a closed or reused descriptor.
    ClearStandingLine();
    standingLineFd = -1;
    SetEndingSignalAction(nullptr);
  }
  if (fd_ >= 0) close(fd_);
}

void ProgressLine::Update(sf_count_t framesDone) {
  // A render whose length is not known waits until it is long.
  const bool lengthKnown = input_ >= 0 && !tailEndsWhenQuiet_;
  if (fd_ < 0 || (!lengthKnown && shownFrom_ > 0 && framesDone <= shownFrom_)) return;
  auto now = std::chrono::steady_clock::now();
  // The first drawing is not held back, as last_ means nothing before it.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  Draw(framesDone, false);
}

void ProgressLine::Finish(sf_count_t framesDone) {
  // A render that never showed a line prints nothing at its end either.
  if (!drawn_) return;
  Draw(framesDone, true);
  WriteAll(fd_, "\n", 1);
  // Withdrawn after the newline, so a later signal does not blank what is printed next.
  standingLineFd = -1;
  SetEndingSignalAction(nullptr);
  drawn_ = false;
}

void ProgressLine::Draw(sf_count_t framesDone, bool done) {
  if (!drawn_) {
    // Set before the signal action, which needs the descriptor.
    standingLineFd = fd_;
    SetEndingSignalAction(&ClearStandingLine);
    drawn_ = true;
  }
  const double seconds = static_cast<double>(framesDone) / sampleRate_;
  // The speed in seconds of sound a second, once there is enough time to tell it by.
  const double elapsed = Elapsed();
  // 88200 frames at 44100 Hz are 2 s of sound; done in 0.5 s, they give 4.0x.
  const double speed = elapsed >= 0.05 ? seconds / elapsed : 0.0;
  char speedText[24] = "";
  if (speed > 0.0) std::snprintf(speedText, sizeof speedText, speed < 10.0 ? "  %.1fx" : "  %.0fx", speed);
  char line[lineWidth + 2];
  int length = 0;
  if (input_ < 0 && !done) {
    length = std::snprintf(line, sizeof line, "\rrendering: %.1f s so far%s; the input does not say its length", seconds,
                           speedText);
  } else if (tailEndsWhenQuiet_ && framesDone >= input_ && !done) {
    length = std::snprintf(line, sizeof line, "\rrendering: %.1f s%s, the input done; playing on until quiet", seconds,
                           speedText);
  } else {
    // With a tail that ends when quiet, the share and the time left of the input.
    const sf_count_t total = input_ + (tailEndsWhenQuiet_ ? 0 : tail_);
    // Held to 1 when more frames come than expected. For an empty render, 0/0 is NaN and fmin then
    // returns the 1.0.
    const double share = done ? 1.0 : std::fmin(1.0, static_cast<double>(framesDone) / static_cast<double>(total));
    const int percent = static_cast<int>(100.0 * share);
    constexpr int barWidth = 20;
    char bar[barWidth + 1];
    // Whole-number division: 47 percent fills 9 of the 20 places.
    for (int i = 0; i < barWidth; ++i) bar[i] = i < percent * barWidth / 100 ? '#' : '.';
    bar[barWidth] = '\0';
    char left[32] = "";
    if (!done && speed > 0.0) {
      const auto remaining = static_cast<long>(std::ceil(static_cast<double>(total - framesDone) / sampleRate_ / speed));
      if (remaining >= 3600) {
        // 3725 seconds print as 1:02:05.
        std::snprintf(left, sizeof left, "  %ld:%02ld:%02ld left", remaining / 3600, remaining / 60 % 60, remaining % 60);
      } else {
        std::snprintf(left, sizeof left, "  %ld:%02ld left", remaining / 60, remaining % 60);
      }
    }
    length = std::snprintf(line, sizeof line, "\rrendering [%s] %3d%%  %.1f s%s%s", bar, percent, seconds, speedText, left);
  }
  // snprintf returns the length it wanted, which can exceed the buffer. The limit is the return
  // and 72 columns; the padding overwrites the ending null, which WriteAll does not need.
  length = std::min(length, lineWidth + 1);
  while (length < lineWidth + 1) line[length++] = ' ';
  WriteAll(fd_, line, static_cast<std::size_t>(length));
}

}  // namespace yorl::cli

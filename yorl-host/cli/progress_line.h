// The render's progress on the terminal: one line on the standard error, drawn over itself, and
// only when the standard error is a terminal and the render is long enough to wait for.
#pragma once

#include <sndfile.h>

#include <chrono>

namespace yorl::cli {

class ProgressLine {
 public:
  // `totalFrames` is -1 when the input does not say its length; the line then tells how far the
  // render has come instead of the share done. Shorter renders than `shownFromFrames` get no line.
  ProgressLine(sf_count_t totalFrames, int sampleRate, sf_count_t shownFromFrames);
  // Clears a line still standing: the render failed.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // At most ten times a second.
  void Update(sf_count_t framesDone);
  // Draws the line at 100% and ends it, so that what is printed next starts on a line of its own.
  void Finish(sf_count_t framesDone);

 private:
  void Draw(sf_count_t framesDone, bool done);

  int fd_ = -1;  // a copy of the standard error, which stays a terminal while a decoder silences fd 2
  sf_count_t total_;
  int sampleRate_;
  sf_count_t shownFrom_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace yorl::cli

// The render's progress: one line on the standard error, drawn over itself, with the speed (times
// real time) and the time left, as SoX's -S shows them. By default only when the standard error is
// a terminal and the render is long enough to wait for; --progress always, --no-progress never.
#pragma once

#include <sndfile.h>

#include <chrono>

namespace yorl::cli {

enum class ProgressShown { WhenLong, Always, Never };

class ProgressLine {
 public:
  // `inputFrames` is -1 when the input does not say its length; the line then tells how far the
  // render has come and how fast instead of the share done. The tail of `tailFrames` follows the
  // input; one that ends when the output is quiet lasts at most that long, and the share is then
  // the input's. With WhenLong, renders known to be shorter than `shownFromFrames` get no line,
  // others one once they pass it.
  ProgressLine(sf_count_t inputFrames, sf_count_t tailFrames, bool tailEndsWhenQuiet, int sampleRate,
               sf_count_t shownFromFrames, ProgressShown shown = ProgressShown::WhenLong);
  // Clears a line still standing: the render failed.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // At most ten times a second.
  void Update(sf_count_t framesDone);
  // Draws the line at 100% and ends it, so that what is printed next starts on a line of its own.
  void Finish(sf_count_t framesDone);
  // Seconds since the line was made, the render's own time.
  double Elapsed() const;

 private:
  void Draw(sf_count_t framesDone, bool done);

  int fd_ = -1;  // a copy of the standard error, which stays a terminal while a decoder silences fd 2
  sf_count_t input_;
  sf_count_t tail_;
  bool tailEndsWhenQuiet_;
  int sampleRate_;
  sf_count_t shownFrom_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace yorl::cli

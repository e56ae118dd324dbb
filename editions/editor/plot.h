// The machine's response under its controls, drawn as the web page draws it: its impulse response
// (a sparse one, an echo's train of taps, as its taps in dB, each marked; a dense one as its
// samples) or its magnitude response over logarithmic bands from 20 Hz to half the rate. Measured
// on a machine of the editor's own (the edition core's instance), never the one the host plays.
#pragma once

#include <cstdint>
#include <vector>

#include "editions/common/edition_core.h"
#include "editions/editor/canvas.h"
#include "frame/response_spectrum.h"

namespace yorl::editor {

class ResponsePlot {
 public:
  // The response's length, as yorl-host plot and the page measure it.
  static constexpr uint32_t Length = 1u << 20;

  // False when the machine cannot be had.
  bool Create();
  // Starts measuring the response at `values` (one per parameter), the impulse response or the
  // magnitude; whatever was being measured is given up.
  void Start(const uint32_t* values, double sampleRate, bool impulse);
  // Measures one piece more (a 2^20-sample render and its FFT take tens of milliseconds, too long
  // for one tick of a UI thread: the work is cut into at most Pieces pieces of a few milliseconds,
  // each the same work whatever the machine's load) and, once it is all measured, draws it into
  // `area` of `canvas`: true then, and the plot is no longer Busy.
  static constexpr int Pieces = 10;
  bool Continue(Canvas& canvas, Rect area);
  bool Busy() const { return phase_ != Phase::Done; }

 private:
  enum class Phase { Render, Analyse, Done };
  void DrawTaps(Canvas& canvas, Rect frame, double sampleRate);
  void DrawSamples(Canvas& canvas, Rect frame, double sampleRate);
  void DrawMagnitude(Canvas& canvas, Rect frame, double sampleRate);

  edition::Instance machine_;
  Phase phase_ = Phase::Done;
  bool impulse_ = false;
  double sampleRate_ = 0;
  uint32_t rendered_ = 0;
  MagnitudeAnalysis analysis_;
  std::vector<double> response_;
  std::vector<uint32_t> taps_;  // where the response is not zero, when it is sparse
};

}  // namespace yorl::editor

// The machine's response under its controls, drawn as the web page draws it: its impulse response
// (a sparse one, an echo's train of taps, as its taps in dB, each marked; a dense one as its
// samples) or its magnitude response over logarithmic bands from 20 Hz to half the rate. Measured
// on a machine of the editor's own (the edition core's instance), never the one the host plays.
#pragma once

#include <cstdint>
#include <vector>

#include "editions/common/edition_core.h"
#include "editions/editor/canvas.h"

namespace yorl::editor {

class ResponsePlot {
 public:
  // The response's length, as yorl-host plot and the page measure it.
  static constexpr uint32_t Length = 1u << 20;

  // False when the machine cannot be had.
  bool Create();
  // Measures the response at `values` (one per parameter) and draws it, the impulse response or
  // the magnitude, into `area` of `canvas`.
  void Draw(const uint32_t* values, double sampleRate, bool impulse, Canvas& canvas, Rect area);

 private:
  void DrawTaps(Canvas& canvas, Rect frame, double sampleRate);
  void DrawSamples(Canvas& canvas, Rect frame, double sampleRate);
  void DrawMagnitude(Canvas& canvas, Rect frame, double sampleRate);

  edition::Instance machine_;
  std::vector<double> response_;
  std::vector<uint32_t> taps_;  // where the response is not zero, when it is sparse
};

}  // namespace yorl::editor

// The picture that `plot` writes: impulse response above, magnitude response below, as SVG text.
#pragma once

#include <string>
#include <vector>

#include "yorl-host/plot/response.h"

namespace yorl::plot {

struct PlotPicture {
  std::string title;                 // the machine's name
  std::string settings;              // its texts at these settings, one line
  std::string conditions;            // sample rate and tick length
  std::vector<double> response;      // the part of the impulse response to show
  double sampleRate = 44100.0;
  std::vector<MagnitudeBand> bands;  // one per column of the magnitude panel
  double lowHz = 20.0;
  double highHz = 22050.0;
};

inline constexpr int PlotColumns = 840;  // width of both panels in pixels
inline constexpr double PlotLowHz = 20.0;  // where the magnitude panel starts; it ends at half the rate

// The magnitude response in the panel's columns; render's note on a loud start reads the same.
std::vector<MagnitudeBand> PlottedMagnitudeResponse(const std::vector<double>& response, double sampleRate);

std::string RenderPlotSvg(const PlotPicture& picture);

}  // namespace yorl::plot

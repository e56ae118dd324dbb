/*
 * Builds an SVG text with an impulse response panel above a magnitude panel, under a title and two
 * lines of description. RenderPlotSvg writes the style sheet first, and the panels refer to its
 * classes by name. Each panel chooses its axis limits from the data, then maps values to pixels
 * through its own xOf and yOf, with y growing downwards. Later elements paint over earlier ones,
 * so grid lines are written before the traces.
 */
#include "yorl-host/plot/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace yorl::plot {
namespace {

// Both panels share left and width, so their edges line up; the margin of 90 holds the value
// labels, which end 8 pixels before the plot.
constexpr double left = 90.0;
constexpr double width = PlotColumns;
constexpr double pictureWidth = left + width + 30.0;
constexpr double pictureHeight = 740.0;
// The panels span y 120 to 350 and 430 to 680; the gaps below them hold tick labels and axis
// captions.
constexpr double responseTop = 120.0, responseHeight = 230.0;
constexpr double magnitudeTop = 430.0, magnitudeHeight = 250.0;

// The input is read once and entities go to a separate result, so the ampersand that begins an
// entity is not escaped again.
std::string Escaped(const std::string& text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      default: result += c;
    }
  }
  return result;
}

// All four numbers are passed whatever the format uses, as printf ignores surplus arguments.
// Output past 255 characters is cut, so long text is appended without this function.
std::string Format(const char* format, double a, double b = 0.0, double c = 0.0, double d = 0.0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// Only the text is escaped; style is inserted as it stands and must begin with a space.
std::string Text(double x, double y, const std::string& text, const char* anchor = "start", const char* style = "") {
  return Format("<text x=\"%.1f\" y=\"%.1f\"", x, y) + " text-anchor=\"" + anchor + "\"" + style + ">" +
         Escaped(text) + "</text>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const char* cssClass) {
  return Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"", x1, y1, x2, y2) + " class=\"" + cssClass +
         "\"/>\n";
}

// A round step (1, 2 or 5 times a power of ten) that cuts `span` into about `parts` pieces.
double NiceStep(double span, double parts) {
  // For a span of 230 in 8 parts, raw is 28.75 and power 10; steps of 10 and 20 are too small, so
  // 50 is returned. The span must be above zero for the logarithm.
  double raw = span / parts;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

std::string NumberLabel(double value) {
  char text[32];
  // Reaching zero by repeated addition can leave a tiny remainder, which would be printed as
  // something like 1e-17.
  std::snprintf(text, sizeof text, "%g", std::fabs(value) < 1e-12 ? 0.0 : value);
  return text;
}

std::string FrequencyLabel(double hz) {
  return hz >= 1000.0 ? NumberLabel(hz / 1000.0) + "k" : NumberLabel(hz);
}

std::string ResponsePanel(const PlotPicture& p) {
  std::string svg;
  const std::size_t n = p.response.size();
  double peak = 0.0;
  // fmax returns its other argument when one is NaN, so NaN samples do not affect the scale.
  for (double v : p.response) peak = std::fmax(peak, std::fabs(v));
  // A peak of 0.7 gives a step of 0.5 and a limit of 1, so the axis runs from -1 to 1; silence is
  // scaled as if its peak were 1.
  double yStep = NiceStep(peak > 0.0 ? peak : 1.0, 2.0);
  double yLimit = yStep * std::ceil((peak > 0.0 ? peak : 1.0) / yStep);
  double durationMs = 1000.0 * static_cast<double>(n) / p.sampleRate;
  auto xOf = [&](double sample) { return left + width * sample / static_cast<double>(std::max<std::size_t>(n, 1)); };
  auto yOf = [&](double v) { return responseTop + responseHeight * (0.5 - 0.5 * v / yLimit); };

  svg += Text(left, responseTop - 12.0, "Impulse response", "start", " class=\"heading\"");
  // The extra half step keeps the top grid line when rounding carries v slightly past yLimit.
  for (double v = -yLimit; v <= yLimit + yStep * 0.5; v += yStep) {
    svg += Line(left, yOf(v), left + width, yOf(v), std::fabs(v) < yStep * 0.01 ? "axis" : "grid");
    svg += Text(left - 8.0, yOf(v) + 4.0, NumberLabel(v), "end");
  }
  double tStep = NiceStep(durationMs, 8.0);
  for (double t = 0.0; t <= durationMs + tStep * 0.01; t += tStep) {
    double x = left + width * t / durationMs;
    svg += Line(x, responseTop, x, responseTop + responseHeight, "grid");
    svg += Text(x, responseTop + responseHeight + 16.0, NumberLabel(t), "middle");
  }
  svg += Text(left + width, responseTop + responseHeight + 34.0, "time (ms)", "end");

  std::string path;
  if (n <= 128) {
    // Few samples: a stem and a dot for each.
    for (std::size_t i = 0; i < n; ++i) {
      // The half sample centres each stem in its share of the width, away from the panel's edges.
      double x = xOf(static_cast<double>(i) + 0.5);
      path += Format("M%.1f %.1fV%.1f", x, yOf(0.0), yOf(p.response[i]));
      svg += Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" class=\"dot\"/>\n", x, yOf(p.response[i]));
    }
  } else if (n <= static_cast<std::size_t>(width)) {
    for (std::size_t i = 0; i < n; ++i) {
      path += Format(i == 0 ? "M%.1f %.1f" : "L%.1f %.1f", xOf(static_cast<double>(i)), yOf(p.response[i]));
    }
  } else {
    // More samples than columns: the lowest and highest value within each column.
    for (int c = 0; c < static_cast<int>(width); ++c) {
      auto from = static_cast<std::size_t>(static_cast<double>(n) * c / width);
      // With twice as many samples as columns, column 3 covers samples 6 and 7. Taking at least
      // from + 1 keeps the range from being empty, since minmax_element would then return
      // iterators that must not be read.
      auto to = std::max(from + 1, static_cast<std::size_t>(static_cast<double>(n) * (c + 1) / width));
      auto [low, high] = std::minmax_element(p.response.begin() + from, p.response.begin() + std::min(to, n));
      double y1 = yOf(*high), y2 = yOf(*low);
      // A column whose values are all equal would give a line of no length, which is not drawn, so
      // it gets one pixel.
      if (y2 - y1 < 1.0) y2 = y1 + 1.0;
      path += Format("M%.1f %.1fV%.1f", left + c + 0.5, y1, y2);
    }
  }
  svg += "<path d=\"" + path + "\" class=\"trace\"/>\n";
  return svg;
}

std::string MagnitudePanel(const PlotPicture& p) {
  std::string svg;
  double highest = -400.0, lowest = 400.0;
  bool banded = false;
  for (const MagnitudeBand& b : p.bands) {
    highest = std::fmax(highest, b.highDb);
    lowest = std::fmin(lowest, b.lowDb);
    if (b.highDb - b.lowDb > 0.5) banded = true;
  }
  // The limits leave at least 3 dB of room, rounded outwards to tens: levels from -50 to 2.5 give
  // -60 to 10.
  double top = 10.0 * std::ceil((highest + 3.0) / 10.0);
  double bottom = std::fmax(10.0 * std::floor((lowest - 3.0) / 10.0), top - 160.0);
  // A flat response at 0 dB would span only -10 to 10, so bottom becomes -30. With no bands, the
  // starting values end up as a valid range of -430 to -390.
  if (top - bottom < 40.0) bottom = top - 40.0;
  double dbStep = top - bottom > 60.0 ? 20.0 : 10.0;
  auto yOf = [&](double db) {
    // Levels under bottom, which the 160 dB cap can leave out, are drawn along the lower edge.
    return magnitudeTop + magnitudeHeight * (top - std::clamp(db, bottom, top)) / (top - bottom);
  };
  // Equal ratios take equal widths: between 20 and 20000 Hz, 200 Hz lies a third of the way
  // across.
  auto xOf = [&](double hz) { return left + width * std::log(hz / p.lowHz) / std::log(p.highHz / p.lowHz); };

  svg += Text(left, magnitudeTop - 12.0, "Magnitude response", "start", " class=\"heading\"");
  // Starting at a multiple of dbStep puts a line on 0 dB whenever it is within the range.
  for (double db = dbStep * std::ceil(bottom / dbStep); db <= top + 0.01; db += dbStep) {
    svg += Line(left, yOf(db), left + width, yOf(db), std::fabs(db) < 0.01 ? "axis" : "grid");
    svg += Text(left - 8.0, yOf(db) + 4.0, NumberLabel(db), "end");
  }
  svg += Text(left - 8.0, magnitudeTop - 24.0, "dB", "end");
  for (double decade = 1.0; decade <= p.highHz; decade *= 10.0) {
    for (int m = 1; m <= 9; ++m) {
      double hz = decade * m;
      if (hz < p.lowHz || hz > p.highHz) continue;
      bool major = m == 1 || m == 2 || m == 5;
      svg += Line(xOf(hz), magnitudeTop, xOf(hz), magnitudeTop + magnitudeHeight, major ? "grid" : "minor");
      if (major) svg += Text(xOf(hz), magnitudeTop + magnitudeHeight + 16.0, FrequencyLabel(hz), "middle");
    }
  }
  svg += Text(left + width, magnitudeTop + magnitudeHeight + 34.0, "frequency (Hz)", "end");

  if (banded) {
    // Where a column spans notches and peaks (an echo's comb), the band between them is shaded.
    std::string band;
    // The outline runs left to right along the highs, then back along the lows, and Z closes it.
    for (std::size_t c = 0; c < p.bands.size(); ++c) {
      band += Format(c == 0 ? "M%.1f %.1f" : "L%.1f %.1f", left + c + 0.5, yOf(p.bands[c].highDb));
    }
    for (std::size_t c = p.bands.size(); c-- > 0;) band += Format("L%.1f %.1f", left + c + 0.5, yOf(p.bands[c].lowDb));
    svg += "<path d=\"" + band + "Z\" class=\"band\"/>\n";
  }
  std::string trace;
  for (std::size_t c = 0; c < p.bands.size(); ++c) {
    // The x position comes from the band's index, not its frequency, so the bands must be one per
    // pixel column to agree with the grid.
    trace += Format(c == 0 ? "M%.1f %.1f" : "L%.1f %.1f", left + c + 0.5, yOf(p.bands[c].highDb));
  }
  svg += "<path d=\"" + trace + "\" class=\"trace\"/>\n";
  return svg;
}

}  // namespace

std::string RenderPlotSvg(const PlotPicture& picture) {
  std::string svg = Format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n",
      pictureWidth, pictureHeight, pictureWidth, pictureHeight);
  svg +=
      "<style>\n"
      "text { font-family: sans-serif; font-size: 12px; fill: #333; }\n"
      ".title { font-size: 20px; font-weight: bold; fill: #111; }\n"
      ".heading { font-size: 14px; font-weight: bold; }\n"
      ".grid { stroke: #ccc; stroke-width: 1; }\n"
      ".minor { stroke: #eee; stroke-width: 1; }\n"
      ".axis { stroke: #888; stroke-width: 1; }\n"
      ".trace { fill: none; stroke: #1f5fa8; stroke-width: 1.5; }\n"
      ".band { fill: #9cc0e8; stroke: none; }\n"
      ".dot { fill: #1f5fa8; }\n"
      "</style>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += Text(left, 34.0, picture.title, "start", " class=\"title\"");
  svg += Text(left, 58.0, picture.settings);
  svg += Text(left, 76.0, picture.conditions);
  svg += ResponsePanel(picture);
  svg += MagnitudePanel(picture);
  svg += "</svg>\n";
  return svg;
}

// The picture's lowHz and highHz must be these same limits, PlotLowHz and half the sample rate, or
// the frequency grid will not match the trace.
std::vector<MagnitudeBand> PlottedMagnitudeResponse(const std::vector<double>& response, double sampleRate) {
  return MagnitudeResponse(response, sampleRate, PlotLowHz, sampleRate / 2.0, PlotColumns);
}

}  // namespace yorl::plot

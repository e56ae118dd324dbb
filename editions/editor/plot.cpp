#include "editions/editor/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>


namespace yorl::editor {

namespace {

constexpr uint32_t Grid = 0x3a3a3a, Label = 0x888888, TapColour = 0x22aa77, BandColour = 0x3377dd;
constexpr uint32_t PlotBackground = 0x141414;
constexpr size_t MostTaps = 256;  // more than this and the response is drawn as a spectrum
constexpr uint32_t Block = 4096;
// A piece of the measuring: the render in two pieces; the FFT of 2^20 points (2^20 steps of
// reordering and 20 x 2^19 butterflies, the bands with the last) in eight pieces of 1.5 x 2^20.
constexpr uint32_t RenderBlocksPerPiece = (1u << 20) / Block / 2;
constexpr size_t AnalysisStepsPerPiece = 3u << 19;

// A round step of about span / count: 1, 2 or 5 times a power of ten.
double NiceStep(double span, double count) {
  const double raw = span / count, power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// A number as the page prints it: up to six significant digits, no trailing zeros.
void Number(double value, const char* unit, char* out, size_t size) { std::snprintf(out, size, "%.6g%s", value, unit); }

// A label under the frame at window pixel `at`, kept inside the frame's width.
void XLabel(Canvas& canvas, Rect f, int at, const char* text) {
  const int k = canvas.scale, half = static_cast<int>(std::strlen(text)) * GlyphAdvance / 2;
  int left = at / k - half;
  if (left < f.x / k) left = f.x / k;
  if (left + 2 * half > (f.x + f.width) / k) left = (f.x + f.width) / k - 2 * half;
  canvas.Text(left, (f.y + f.height) / k + 2, text, Label, {f.x, 0, f.width, canvas.height});
}

}  // namespace

bool ResponsePlot::Create() { return machine_.Create(1); }

void ResponsePlot::Start(const uint32_t* values, double sampleRate, bool impulse) {
  // The impulse response: every value applied at once on a fresh machine, a unit impulse, silence.
  for (int i = 0; i < edition::ParameterCount(); ++i) machine_.SetValue(i, values[i]);
  machine_.Activate(sampleRate);
  response_.resize(Length);
  sampleRate_ = sampleRate;
  impulse_ = impulse;
  rendered_ = 0;
  phase_ = Phase::Render;
}

bool ResponsePlot::Continue(Canvas& canvas, Rect area) {
  // The frame, room left for the labels: 44 pixels at the left, a line's height above and below.
  const int k = canvas.scale;
  const Rect frame{area.x + 44 * k, area.y + 14 * k, area.width - 50 * k, area.height - 28 * k};
  if (phase_ == Phase::Render) {
    for (uint32_t b = 0; b < RenderBlocksPerPiece && rendered_ < Length; ++b) {
      float block[Block];
      float* outputs[] = {block};
      for (float& v : block) v = 0;
      if (rendered_ == 0) block[0] = 1;
      const float* inputs[] = {block};
      machine_.PlaySpan(inputs, outputs, 0, Block);
      for (uint32_t i = 0; i < Block; ++i) response_[rendered_ + i] = block[i];
      rendered_ += Block;
    }
    if (rendered_ < Length) return false;
    phase_ = Phase::Analyse;
    if (!impulse_) analysis_.Start(response_, sampleRate_, 20, sampleRate_ / 2, frame.width);
    return false;
  }
  if (phase_ == Phase::Analyse && !impulse_ && analysis_.Step(AnalysisStepsPerPiece)) phase_ = Phase::Done;
  if (phase_ == Phase::Analyse && impulse_) phase_ = Phase::Done;
  if (phase_ != Phase::Done) return false;

  taps_.clear();
  for (uint32_t i = 0; i < Length && taps_.size() <= MostTaps; ++i) {
    if (response_[i] != 0) taps_.push_back(i);
  }
  canvas.Fill(area, PlotBackground);
  if (!impulse_) {
    DrawMagnitude(canvas, frame, sampleRate_);
  } else if (!taps_.empty() && taps_.size() <= MostTaps) {
    DrawTaps(canvas, frame, sampleRate_);
  } else {
    DrawSamples(canvas, frame, sampleRate_);
  }
  return true;
}

void ResponsePlot::DrawTaps(Canvas& canvas, Rect f, double rate) {
  const int k = canvas.scale;
  const uint32_t last = taps_.back();
  const double shown = std::fmax(64, std::floor((last + 1) * 1.05));
  double top = -INFINITY, bottom = INFINITY;
  for (uint32_t t : taps_) {
    const double db = 20 * std::log10(std::fabs(response_[t]));
    top = std::fmax(top, db);
    bottom = std::fmin(bottom, db);
  }
  top = std::ceil((top + 1) / 10) * 10;
  bottom = std::fmin(top - 60, std::floor((bottom - 5) / 20) * 20);
  const auto y = [&](double db) { return f.y + static_cast<int>(std::lround((top - db) / (top - bottom) * f.height)); };
  const auto x = [&](double i) { return f.x + static_cast<int>(std::lround(i / shown * f.width)); };
  char text[64];
  const double yStep = NiceStep(top - bottom, 4);
  for (double v = std::ceil(bottom / yStep) * yStep; v <= top + 1e-9; v += yStep) {
    canvas.Fill({f.x, y(v), f.width, k}, Grid);
    Number(v, " dB", text, sizeof text);
    canvas.Text(f.x / k - 2 - static_cast<int>(std::strlen(text)) * GlyphAdvance, y(v) / k - LineHeight / 2, text, Label,
                {0, f.y - LineHeight * k, f.x, f.height + 2 * LineHeight * k});
  }
  const double ms = 1000 * shown / rate;
  const double xStep = NiceStep(ms, std::fmax(2, std::floor(f.width / (70.0 * k))));
  for (double t = 0; t <= ms; t += xStep) {
    const int at = x(t * rate / 1000);
    canvas.Fill({at, f.y, k, f.height}, Grid);
    Number(t, " ms", text, sizeof text);
    XLabel(canvas, f, at, text);
  }
  for (uint32_t t : taps_) {
    const double db = 20 * std::log10(std::fabs(response_[t]));
    const int at = x(t), to = y(db);
    canvas.Fill({at, to, k, f.y + f.height - to}, TapColour);
    for (int dy = -2; dy <= 2; ++dy) {  // the tap's mark: a disc 2.5 pixels across at scale 1
      for (int dx = -2; dx <= 2; ++dx) {
        if (dx * dx + dy * dy <= 6) canvas.Fill({at + dx * k, to + dy * k, k, k}, TapColour);
      }
    }
  }
  std::snprintf(text, sizeof text, "%zu taps to %.1f ms, the last at %.1f dB", taps_.size(), 1000.0 * last / rate,
                20 * std::log10(std::fabs(response_[last])));
  canvas.Text(f.x / k, f.y / k - LineHeight - 1, text, Label, {f.x, 0, f.width, f.y});
}

// A dense impulse response as its samples, each column their lowest to highest, as the page draws it.
void ResponsePlot::DrawSamples(Canvas& canvas, Rect f, double rate) {
  const int k = canvas.scale;
  const std::vector<double>& r = response_;
  const size_t shown = ShownLength(r);
  double peak = 0;
  for (size_t i = 0; i < shown; ++i) peak = std::fmax(peak, std::fabs(r[i]));
  if (peak == 0) peak = 1;
  const double yStep = NiceStep(peak, 2), limit = yStep * std::ceil(peak / yStep);
  const auto y = [&](double v) {
    v = std::fmin(limit, std::fmax(-limit, v));
    return f.y + static_cast<int>(std::lround(f.height * (0.5 - 0.5 * v / limit)));
  };
  char text[64];
  for (double v = -limit; v <= limit + yStep * 0.5; v += yStep) {
    canvas.Fill({f.x, y(v), f.width, k}, Grid);
    Number(v, "", text, sizeof text);
    canvas.Text(f.x / k - 2 - static_cast<int>(std::strlen(text)) * GlyphAdvance, y(v) / k - LineHeight / 2, text, Label,
                {0, f.y - LineHeight * k, f.x, f.height + 2 * LineHeight * k});
  }
  const double ms = 1000.0 * static_cast<double>(shown) / rate;
  const double xStep = NiceStep(ms, std::fmax(2, std::floor(f.width / (70.0 * k))));
  for (double t = 0; t <= ms; t += xStep) {
    const int at = f.x + static_cast<int>(std::lround(t * rate / 1000 / static_cast<double>(shown) * f.width));
    canvas.Fill({at, f.y, k, f.height}, Grid);
    Number(t, " ms", text, sizeof text);
    XLabel(canvas, f, at, text);
  }
  for (int c = 0; c < f.width; ++c) {
    const size_t from = c * shown / f.width, to = std::max(from + 1, (c + 1) * shown / f.width);
    double low = INFINITY, high = -INFINITY;
    for (size_t i = from; i < to && i < shown; ++i) {
      low = std::fmin(low, r[i]);
      high = std::fmax(high, r[i]);
    }
    if (low > high) continue;
    canvas.Fill({f.x + c, y(high), 1, y(low) - y(high) + 1}, TapColour);
  }
  std::snprintf(text, sizeof text, "impulse response, %.1f ms, peak %.4g", ms, peak);
  canvas.Text(f.x / k, f.y / k - LineHeight - 1, text, Label, {f.x, 0, f.width, f.y});
}

void ResponsePlot::DrawMagnitude(Canvas& canvas, Rect f, double rate) {
  const int k = canvas.scale;
  const double lowHz = 20, highHz = rate / 2;
  // One band per pixel column of the frame, as Continue measured them.
  const std::vector<MagnitudeBand>& bands = analysis_.Bands();
  const MagnitudeBand* loudest = &bands.front();
  double highest = -400, lowest = 400;
  for (const MagnitudeBand& b : bands) {
    if (b.highDb > loudest->highDb) loudest = &b;
    highest = std::fmax(highest, b.highDb);
    lowest = std::fmin(lowest, b.lowDb);
  }
  // As yorl-host plot scales it: the top 3 dB or more above the loudest band, in tens; at most
  // 160 dB deep, at least 40; grid every 20 dB past 60 dB, else 10.
  const double top = 10 * std::ceil((highest + 3) / 10);
  double bottom = std::fmax(10 * std::floor((lowest - 3) / 10), top - 160);
  if (top - bottom < 40) bottom = top - 40;
  const double step = top - bottom > 60 ? 20 : 10;
  const auto y = [&](double db) {
    db = std::fmin(top, std::fmax(bottom, db));
    return f.y + static_cast<int>(std::lround((top - db) / (top - bottom) * f.height));
  };
  const auto x = [&](double hz) { return f.x + static_cast<int>(std::lround(std::log(hz / lowHz) / std::log(highHz / lowHz) * f.width)); };
  char text[64];
  for (double db = step * std::ceil(bottom / step); db <= top + 0.01; db += step) {
    canvas.Fill({f.x, y(db), f.width, k}, Grid);
    Number(db, " dB", text, sizeof text);
    canvas.Text(f.x / k - 2 - static_cast<int>(std::strlen(text)) * GlyphAdvance, y(db) / k - LineHeight / 2, text, Label,
                {0, f.y - LineHeight * k, f.x, f.height + 2 * LineHeight * k});
  }
  for (double decade = 10; decade <= highHz; decade *= 10) {
    for (double m : {1.0, 2.0, 5.0}) {
      const double hz = decade * m;
      if (hz < lowHz || hz > highHz) continue;
      canvas.Fill({x(hz), f.y, k, f.height}, Grid);
      if (m != 1.0) continue;  // the decades labelled, as the page labels them first
      std::snprintf(text, sizeof text, hz >= 1000 ? "%gk Hz" : "%g Hz", hz >= 1000 ? hz / 1000 : hz);
      XLabel(canvas, f, x(hz), text);
    }
  }
  for (int c = 0; c < f.width; ++c) {
    const int from = y(bands[c].highDb), to = y(bands[c].lowDb) + k;
    canvas.Fill({f.x + c, from, 1, to - from}, BandColour);
  }
  std::snprintf(text, sizeof text, "peak %.1f dB near %.0f Hz", loudest->highDb, loudest->frequency);
  canvas.Text(f.x / k, f.y / k - LineHeight - 1, text, Label, {f.x, 0, f.width, f.y});
}

}  // namespace yorl::editor

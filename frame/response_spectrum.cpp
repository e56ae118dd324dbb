/*
 * Turns an impulse response into the lowest and highest level of each logarithmic band, and finds
 * how much of the response to draw. Start pads the samples to a power of two and resets the
 * progress fields. Step then goes through reordering, butterflies and bands, spending its work
 * budget and resuming from those fields on the next call. Step needs a Start before it, and the
 * bands are complete once it returns true.
 */
#include "frame/response_spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

namespace yorl {
namespace {

constexpr double silenceDb = -400.0;

double Decibels(double magnitude) { return magnitude > 0.0 ? std::fmax(20.0 * std::log10(magnitude), silenceDb) : silenceDb; }

}  // namespace

void MagnitudeAnalysis::Start(const std::vector<double>& response, double sampleRate, double lowHz, double highHz,
                              int columns) {
  // At least 65536 points, zero-padded, so that short responses get fine bins too: 0.73 Hz at
  // 48000 Hz. 70000 samples take 131072.
  std::size_t size = 1;
  while (size < response.size() || size < (1u << 16)) size <<= 1;
  if (twiddles_.size() != size / 2) {
    twiddles_.resize(size / 2);
    for (std::size_t k = 0; k < size / 2; ++k) {
      twiddles_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size));
    }
  }
  spectrum_.assign(size, {});
  std::copy(response.begin(), response.end(), spectrum_.begin());
  bands_.clear();
  phase_ = Phase::Reorder;
  // Index 0 is its own reversal, so the walk begins at 1 with the reversal of 0 in hand.
  reordered_ = 1;
  reversed_ = 0;
  length_ = 2;
  start_ = 0;
  column_ = 0;
  columns_ = columns;
  sampleRate_ = sampleRate;
  lowHz_ = lowHz;
  highHz_ = highHz;
}

bool MagnitudeAnalysis::Step(std::size_t work) {
  std::vector<std::complex<double>>& data = spectrum_;
  const std::size_t n = data.size();
  // The in-place iterative radix-2 FFT: the input in bit-reversed order, then its stages, each
  // block of a stage whole.
  for (; phase_ == Phase::Reorder && work > 0; --work) {
    if (reordered_ == n) {
      phase_ = Phase::Butterflies;
      break;
    }
    // Adds one to reversed_ from the top bit downwards, carrying towards the low bits. For n = 8
    // it runs 0, 4, 2, 6, 1.
    std::size_t bit = n >> 1;
    for (; reversed_ & bit; bit >>= 1) reversed_ ^= bit;
    reversed_ ^= bit;
    // Both indices of a pair come by; swapping only at the lower one keeps the second visit from
    // undoing the first.
    if (reordered_ < reversed_) std::swap(data[reordered_], data[reversed_]);
    ++reordered_;
  }
  while (phase_ == Phase::Butterflies && work > 0) {
    if (length_ > n) {
      phase_ = Phase::Bands;
      break;
    }
    const std::size_t stride = n / length_;
    for (; start_ < n && work > 0; start_ += length_) {
      for (std::size_t k = 0; k < length_ / 2; ++k) {
        std::complex<double> even = data[start_ + k];
        std::complex<double> odd = data[start_ + k + length_ / 2] * twiddles_[k * stride];
        data[start_ + k] = even + odd;
        data[start_ + k + length_ / 2] = even - odd;
      }
      // A block is never split, so a late stage can overrun the budget: the last is n / 2
      // butterflies in one go. The min keeps the unsigned budget from wrapping.
      work -= std::min(work, length_ / 2);
    }
    if (start_ >= n) {
      start_ = 0;
      length_ <<= 1;
    }
  }
  // Idle counts as done, so a further call after the end returns true and adds no bands.
  if (phase_ != Phase::Bands) return phase_ == Phase::Idle;
  const std::size_t size = n;
  const double binHz = sampleRate_ / static_cast<double>(size);
  auto magnitudeAt = [&](double hz) {
    // Linear interpolation between the two nearest bins.
    double position = std::clamp(hz / binHz, 0.0, static_cast<double>(size / 2));
    auto below = static_cast<std::size_t>(position);
    std::size_t above = std::min(below + 1, size / 2);
    double fraction = position - static_cast<double>(below);
    return std::abs(data[below]) * (1.0 - fraction) + std::abs(data[above]) * fraction;
  };
  // Each band's lowest and highest bin.
  const double ratio = std::log(highHz_ / lowHz_);
  for (; column_ < columns_ && work > 0; ++column_) {
    double from = lowHz_ * std::exp(ratio * column_ / columns_);
    double to = lowHz_ * std::exp(ratio * (column_ + 1) / columns_);
    auto firstBin = static_cast<std::size_t>(std::ceil(from / binHz));
    auto lastBin = std::min(static_cast<std::size_t>(std::floor(to / binHz)), size / 2);
    // A band too narrow to hold a bin keeps this value, interpolated at its geometric centre;
    // otherwise the first bin replaces it.
    double low = Decibels(magnitudeAt(std::sqrt(from * to)));
    double high = low;
    for (std::size_t k = firstBin; k <= lastBin && firstBin <= lastBin; ++k) {
      double db = Decibels(std::abs(data[k]));
      if (k == firstBin) low = high = db;
      low = std::fmin(low, db);
      high = std::fmax(high, db);
    }
    if (firstBin <= lastBin) work -= std::min(work, lastBin - firstBin + 1);
    bands_.push_back({from, low, high});
    work -= std::min<std::size_t>(work, 1);
  }
  if (column_ < columns_) return false;
  phase_ = Phase::Idle;
  return true;
}

std::vector<MagnitudeBand> MagnitudeResponse(const std::vector<double>& response, double sampleRate, double lowHz,
                                             double highHz, int columns) {
  MagnitudeAnalysis analysis;
  analysis.Start(response, sampleRate, lowHz, highHz, columns);
  while (!analysis.Step(SIZE_MAX)) {
  }
  return analysis.Bands();
}

std::size_t ShownLength(const std::vector<double>& response) {
  double peak = 0.0;
  for (double v : response) peak = std::fmax(peak, std::fabs(v));
  std::size_t last = 0;
  for (std::size_t i = 0; i < response.size(); ++i) {
    // In an all-zero response nothing exceeds the threshold, so last stays 0 and the 64-sample
    // minimum decides. With last = 999 the result is 1100, if there are that many samples.
    if (std::fabs(response[i]) > peak * 1e-4) last = i;
  }
  auto shown = static_cast<std::size_t>(static_cast<double>(last + 1) * 1.1);
  return std::min(response.size(), std::max<std::size_t>(shown, 64));
}

}  // namespace yorl

#include "frame/response_spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace yorl {
namespace {

constexpr double silenceDb = -400.0;

// In-place iterative radix-2 FFT; `data.size()` is a power of two.
void Fft(std::vector<std::complex<double>>& data) {
  const std::size_t n = data.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  std::vector<std::complex<double>> twiddles(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) {
    twiddles[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    std::size_t stride = n / length;
    for (std::size_t start = 0; start < n; start += length) {
      for (std::size_t k = 0; k < length / 2; ++k) {
        std::complex<double> even = data[start + k];
        std::complex<double> odd = data[start + k + length / 2] * twiddles[k * stride];
        data[start + k] = even + odd;
        data[start + k + length / 2] = even - odd;
      }
    }
  }
}

double Decibels(double magnitude) { return magnitude > 0.0 ? std::fmax(20.0 * std::log10(magnitude), silenceDb) : silenceDb; }

}  // namespace

std::vector<MagnitudeBand> MagnitudeResponse(const std::vector<double>& response, double sampleRate, double lowHz,
                                             double highHz, int columns) {
  std::size_t size = 1;
  while (size < response.size() || size < (1u << 16)) size <<= 1;
  std::vector<std::complex<double>> spectrum(size);
  std::copy(response.begin(), response.end(), spectrum.begin());
  Fft(spectrum);
  const double binHz = sampleRate / static_cast<double>(size);
  auto magnitudeAt = [&](double hz) {
    // Linear interpolation between the two nearest bins.
    double position = std::clamp(hz / binHz, 0.0, static_cast<double>(size / 2));
    auto below = static_cast<std::size_t>(position);
    std::size_t above = std::min(below + 1, size / 2);
    double fraction = position - static_cast<double>(below);
    return std::abs(spectrum[below]) * (1.0 - fraction) + std::abs(spectrum[above]) * fraction;
  };
  std::vector<MagnitudeBand> bands;
  const double ratio = std::log(highHz / lowHz);
  for (int c = 0; c < columns; ++c) {
    double from = lowHz * std::exp(ratio * c / columns);
    double to = lowHz * std::exp(ratio * (c + 1) / columns);
    auto firstBin = static_cast<std::size_t>(std::ceil(from / binHz));
    auto lastBin = std::min(static_cast<std::size_t>(std::floor(to / binHz)), size / 2);
    double low = Decibels(magnitudeAt(std::sqrt(from * to)));
    double high = low;
    for (std::size_t k = firstBin; k <= lastBin && firstBin <= lastBin; ++k) {
      double db = Decibels(std::abs(spectrum[k]));
      if (k == firstBin) low = high = db;
      low = std::fmin(low, db);
      high = std::fmax(high, db);
    }
    bands.push_back({from, low, high});
  }
  return bands;
}

std::size_t ShownLength(const std::vector<double>& response) {
  double peak = 0.0;
  for (double v : response) peak = std::fmax(peak, std::fabs(v));
  std::size_t last = 0;
  for (std::size_t i = 0; i < response.size(); ++i) {
    if (std::fabs(response[i]) > peak * 1e-4) last = i;
  }
  auto shown = static_cast<std::size_t>(static_cast<double>(last + 1) * 1.1);
  return std::min(response.size(), std::max<std::size_t>(shown, 64));
}

}  // namespace yorl

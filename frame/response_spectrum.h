// What a machine's impulse response looks like: its magnitude in logarithmic bands and the part of
// it worth showing. yorl-host's plot and the editors draw from these, so both show the same.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace yorl {

// Magnitude of the response's spectrum in dB at `columns` logarithmically spaced bands from
// `lowHz` to `highHz`: the lowest and highest value within each band (equal where a band holds
// less than one bin). Silence is clamped to -400 dB.
struct MagnitudeBand {
  double frequency;  // the band's lower edge, Hz
  double lowDb;
  double highDb;
};
std::vector<MagnitudeBand> MagnitudeResponse(const std::vector<double>& response, double sampleRate, double lowHz,
                                             double highHz, int columns);

// The same bands worked out a piece at a time, for a caller that must not wait for the whole of
// it at once (an editor on its UI thread): Start, then Step until it says done, then Bands. The
// numbers are MagnitudeResponse's exactly (it is this, run to the end at once). The buffers and the
// FFT's twiddles are kept from one analysis to the next of the same size.
class MagnitudeAnalysis {
 public:
  void Start(const std::vector<double>& response, double sampleRate, double lowHz, double highHz, int columns);
  // About `work` butterflies of the FFT (or as many bins or bands); true once the bands are done.
  bool Step(std::size_t work);
  const std::vector<MagnitudeBand>& Bands() const { return bands_; }

 private:
  enum class Phase { Idle, Reorder, Butterflies, Bands };
  std::vector<std::complex<double>> spectrum_, twiddles_;
  std::vector<MagnitudeBand> bands_;
  Phase phase_ = Phase::Idle;
  std::size_t reordered_ = 0, reversed_ = 0;  // the bit-reversal permutation: where it is
  std::size_t length_ = 2, start_ = 0;        // the FFT: its stage and block
  int column_ = 0, columns_ = 0;
  double sampleRate_ = 0, lowHz_ = 0, highHz_ = 0;
};

// The part of a response worth showing: up to where it has fallen 80 dB below its peak, and a
// little more (at least 64 samples, at most all of it).
std::size_t ShownLength(const std::vector<double>& response);

}  // namespace yorl

// What a machine's impulse response looks like: its magnitude in logarithmic bands and the part of
// it worth showing. yorl-host's plot and the editors draw from these, so both show the same.
#pragma once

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

// The part of a response worth showing: up to where it has fallen 80 dB below its peak, and a
// little more (at least 64 samples, at most all of it).
std::size_t ShownLength(const std::vector<double>& response);

}  // namespace yorl

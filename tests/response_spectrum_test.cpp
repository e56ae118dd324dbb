// A response's magnitude in bands, worked out a piece at a time (as the editor does between its
// ticks), is the whole analysis's, bit for bit, however it is cut and whatever came before it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/response_spectrum.h"

namespace {

// A float biquad's impulse response, as a machine gives it: b0 = 0.01, then a1 and a2.
std::vector<double> Response(double a1, double a2, std::size_t length) {
  std::vector<double> r(length);
  float y1 = 0, y2 = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const float y = static_cast<float>((i == 0 ? 0.01 : 0.0) - a1 * y1 - a2 * y2);
    y2 = y1;
    y1 = y;
    r[i] = y;
  }
  return r;
}

bool SameBits(const std::vector<yorl::MagnitudeBand>& a, const std::vector<yorl::MagnitudeBand>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

TEST(ResponseSpectrumTest, PiecesGiveTheWholeAnalysisBands) {
  struct Case {
    double a1, a2;
    std::size_t length;
  };
  const Case cases[] = {{-1.99, 0.999, 1u << 20},   // a resonance that rings on
                        {-1.9999, 1.0001, 1u << 20},  // unstable: it grows to infinity and NaN
                        {-1.5, 0.7, 3000}};           // short: padded to the least size
  yorl::MagnitudeAnalysis reused;
  for (const Case& c : cases) {
    const std::vector<double> response = Response(c.a1, c.a2, c.length);
    const std::vector<yorl::MagnitudeBand> whole = yorl::MagnitudeResponse(response, 44100, 20, 22050, 270);
    for (const std::size_t piece : {std::size_t{1} << 10, std::size_t{777} * 333, SIZE_MAX}) {
      reused.Start(response, 44100, 20, 22050, 270);
      int steps = 0;
      while (!reused.Step(piece)) ++steps;
      EXPECT_TRUE(SameBits(reused.Bands(), whole)) << "a1 " << c.a1 << ", pieces of " << piece << ", " << steps << " steps";
    }
  }
}

}  // namespace

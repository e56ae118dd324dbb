// The filter designer: the cookbook's coefficients, and the values it chooses played through the
// machine's plug-in as the host plays them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/designer/filter_designer.h"
#include "machines/tavrin/named_settings.h"
#include "tests/test_support.h"

namespace yorl::test {
namespace {

using namespace filter_design;

constexpr double SampleRate = 44100;
constexpr double Sqrt1_2 = 0.7071067811865476;

DesignRequest Request(FilterType type, double frequency, double width, double gainDb = 0,
                      WidthKind kind = WidthKind::Q) {
  DesignRequest r;
  r.type = type;
  r.frequency = frequency;
  r.widthKind = kind;
  r.width = width;
  r.gainDb = gainDb;
  r.sampleRate = SampleRate;
  return r;
}

// The request's own line of its description, for a failure's trace.
std::string Named(const DesignRequest& r) {
  const std::string text = DescribeDesign(r, Design{});
  return text.substr(0, text.find('\n'));
}

// Equal to a relative 1e-12: the same formulas, another evaluation.
::testing::AssertionResult Near(double actual, double expected) {
  if (std::abs(actual - expected) <= 1e-12 * std::max(1.0, std::abs(expected))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << ", expected " << expected;
}

// The cookbook's coefficients against scipy.signal.bilinear of the cookbook's analog prototypes,
// their frequency prewarped (2 fs tan(pi f / fs)), at 44.1 kHz; bandwidth and slope turned into
// their Q by the cookbook's relations.
TEST(FilterDesigner, CookbookCoefficientsAreTheBilinearTransformOfThePrototypes) {
  struct Case {
    DesignRequest request;
    Coefficients expected;  // b0, b1, b2, a1, a2
  };
  const Case cases[] = {
      {Request(FilterType::LowPass, 1000, Sqrt1_2),
       {0.004603998475022463, 0.009207996950044926, 0.004603998475022463, -1.7990964094846682, 0.817512403384758}},
      {Request(FilterType::LowPass, 15000, 10),
       {0.7371704052119125, 1.474340810423825, 0.7371704052119125, 1.0296521489175274, 0.9190294719301224}},
      {Request(FilterType::HighPass, 50, 0.5),
       {0.9929140586867847, -1.9858281173735695, 0.9929140586867847, -1.985802922748258, 0.985853311998881}},
      {Request(FilterType::BandPass, 2500, 2),
       {0.08018606390241441, 0.0, -0.08018606390241441, -1.7241586928502142, 0.8396278721951712}},
      {Request(FilterType::BandPass, 5000, 2, 0, WidthKind::Bandwidth),
       {0.3515372176302258, 0.0, -0.3515372176302258, -0.9815247213223988, 0.2969255647395484}},
      {Request(FilterType::Notch, 60, 10),
       {0.9995727602457969, -1.9990724744264503, 0.9995727602457969, -1.9990724744264503, 0.9991455204915937}},
      {Request(FilterType::Peak, 2500, 2, 6),
       {1.0578532874207447, -1.7655044736190006, 0.8258893469568995, -1.7655044736190006, 0.8837426343776442}},
      {Request(FilterType::Peak, 200, 0.5, -12),
       {0.9597215696656372, -1.8916521071983894, 0.9326987843635746, -1.8916521071983894, 0.8924203540292117}},
      {Request(FilterType::Peak, 1000, 1, 6, WidthKind::Bandwidth),
       {1.0342746247401366, -1.911557268857514, 0.8968498150690641, -1.911557268857514, 0.9311244398092008}},
      {Request(FilterType::LowShelf, 300, Sqrt1_2, 6),
       {1.010542810722366, -1.9485205034975732, 0.9404942839425416, -1.949148157398577, 0.950409440763904}},
      {Request(FilterType::LowShelf, 3000, 2, -9),
       {0.911560597994436, -1.5937763214887144, 0.7742284693871179, -1.510119118193558, 0.7694462706767102}},
      {Request(FilterType::LowShelf, 500, 1, 6, WidthKind::Slope),
       {1.017623728324897, -1.9135552108467242, 0.9028081917951284, -1.9152703060348024, 0.9187168249319473}},
      {Request(FilterType::HighShelf, 8000, Sqrt1_2, -6),
       {0.6486013190766564, -0.2049984502312409, 0.12277214064896984, -0.6908715339183701, 0.2572465434127553}},
      {Request(FilterType::HighShelf, 100, 1, 3),
       {1.4107864238470702, -2.803016099516762, 1.3924690686397152, -1.9843484733507184, 0.9845878663207422}},
      {Request(FilterType::AllPass, 1000, 0.5),
       {0.7513221988502129, -1.7335768789992705, 1.0, -1.7335768789992705, 0.7513221988502129}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Named(c.request));
    const Coefficients got = CookbookCoefficients(c.request);
    EXPECT_TRUE(Near(got.b0, c.expected.b0));
    EXPECT_TRUE(Near(got.b1, c.expected.b1));
    EXPECT_TRUE(Near(got.b2, c.expected.b2));
    EXPECT_TRUE(Near(got.a1, c.expected.a1));
    EXPECT_TRUE(Near(got.a2, c.expected.a2));
  }
  // A level for the types without a shape gain: the numerator scaled, the poles kept.
  const Coefficients unity = CookbookCoefficients(Request(FilterType::LowPass, 1000, Sqrt1_2));
  const Coefficients quieter = CookbookCoefficients(Request(FilterType::LowPass, 1000, Sqrt1_2, -20));
  EXPECT_TRUE(Near(quieter.b1, unity.b1 / 10));
  EXPECT_EQ(quieter.a1, unity.a1);
}

// The cookbook's coefficients read back as the parameters that made them.
TEST(FilterDesigner, CharacteriseReadsTheDesignBack) {
  struct Case {
    DesignRequest request;
    double q, bandwidth, slope;  // what the width is as each of the three (0: not for this type)
  };
  const Case cases[] = {
      {Request(FilterType::LowPass, 1000, Sqrt1_2), Sqrt1_2, 0, 0},
      {Request(FilterType::HighPass, 50, 0.5), 0.5, 0, 0},
      {Request(FilterType::BandPass, 5000, 2, 0, WidthKind::Bandwidth), 0.6028647643069582, 2, 0},
      {Request(FilterType::Notch, 60, 10), 10, 0, 0},
      {Request(FilterType::Peak, 1000, 1, 6, WidthKind::Bandwidth), 1.4092436493873661, 1, 0},
      {Request(FilterType::Peak, 200, 0.5, -12), 0.5, 0, 0},
      {Request(FilterType::LowShelf, 500, 1, 6, WidthKind::Slope), Sqrt1_2, 0, 1},
      {Request(FilterType::LowShelf, 3000, 2, -9), 2, 0, 0},
      {Request(FilterType::HighShelf, 8000, 0.5, -6, WidthKind::Slope), 0, 0, 0.5},
      {Request(FilterType::HighShelf, 100, 1, 3), 1, 0, 0},
      {Request(FilterType::AllPass, 15000, 4, -3), 4, 0, 0},
  };
  for (const Case& c : cases) {
    const DesignRequest& r = c.request;
    SCOPED_TRACE(Named(r));
    const Characteristics got = Characterise(r.type, CookbookCoefficients(r), r.sampleRate);
    EXPECT_NEAR(got.frequency, r.frequency, 1e-9 * r.frequency);
    if (c.q != 0) {
      EXPECT_NEAR(got.q, c.q, 1e-9 * c.q);
    }
    if (c.bandwidth != 0) {
      EXPECT_NEAR(got.bandwidth, c.bandwidth, 1e-9);
    }
    if (c.slope != 0) {
      EXPECT_NEAR(got.slope, c.slope, 1e-9);
    }
    EXPECT_NEAR(got.gainDb, r.gainDb, 1e-9);
  }
}

TEST(FilterDesigner, RefusesMalformedAndUnstableRequests) {
  struct Case {
    const char* what;
    DesignRequest request;
    DesignProblem problem;
  };
  DesignRequest slowRate = Request(FilterType::LowPass, 10, 1);
  slowRate.sampleRate = 40;
  DesignRequest nanRate = Request(FilterType::LowPass, 10, 1);
  nanRate.sampleRate = NAN;
  const Case cases[] = {
      {"Q 0: poles on the unit circle", Request(FilterType::Peak, 1000, 0, 6), DesignProblem::WidthNotPositive},
      {"negative Q: poles outside", Request(FilterType::LowPass, 1000, -0.7), DesignProblem::WidthNotPositive},
      {"negative bandwidth", Request(FilterType::BandPass, 1000, -1, 0, WidthKind::Bandwidth),
       DesignProblem::WidthNotPositive},
      {"a slope too steep for +12 dB", Request(FilterType::LowShelf, 1000, 6, 12, WidthKind::Slope),
       DesignProblem::SlopeTooSteep},
      {"a slope for a low-pass", Request(FilterType::LowPass, 1000, 1, 0, WidthKind::Slope),
       DesignProblem::WidthKindNotForType},
      {"a bandwidth for a shelf", Request(FilterType::HighShelf, 1000, 1, 6, WidthKind::Bandwidth),
       DesignProblem::WidthKindNotForType},
      {"0 Hz", Request(FilterType::LowPass, 0, 1), DesignProblem::FrequencyOutOfRange},
      {"Nyquist", Request(FilterType::LowPass, SampleRate / 2, 1), DesignProblem::FrequencyOutOfRange},
      {"above Nyquist", Request(FilterType::Notch, 30000, 1), DesignProblem::FrequencyOutOfRange},
      {"NaN frequency", Request(FilterType::LowPass, NAN, 1), DesignProblem::NotFinite},
      {"infinite gain", Request(FilterType::Peak, 1000, 1, INFINITY), DesignProblem::NotFinite},
      {"a gain whose coefficients overflow", Request(FilterType::LowShelf, 1000, 1, 20000), DesignProblem::NotFinite},
      {"NaN sample rate", nanRate, DesignProblem::NotFinite},
      {"a sample rate without a band", slowRate, DesignProblem::SampleRateOutOfRange},
  };
  for (const Case& c : cases) {
    const Design d = DesignFilter(c.request);
    EXPECT_EQ(d.status, DesignStatus::Refused) << c.what;
    EXPECT_EQ(d.problem, c.problem) << c.what;
    EXPECT_EQ(EvaluateValues(c.request, {32767, 32767, 32767, 32767, 32767}).problem, c.problem) << c.what;
    EXPECT_NE(DescribeDesign(c.request, d).find("refused: "), std::string::npos) << c.what;
  }
}

// The values that a plain reading of the cookbook's coefficients gives: each nearest its own
// coefficient, "a1 % 1+a2" as a1 / (1 + a2), as the parameter's name says.
RawValues PlainlyRounded(const Coefficients& c) {
  auto nearest = [](int parameter, double target) {
    const ParameterQuantity& q = coefficientFilterQuantities[parameter];
    target = std::clamp(target, QuantityOfRaw(q, 0), QuantityOfRaw(q, 65534));
    return static_cast<uint16_t>(NearestRaw(q, target, 0, 65534));
  };
  return {nearest(0, c.b0), nearest(1, c.a1 / (1 + c.a2)), nearest(2, c.b1), nearest(3, c.a2), nearest(4, c.b2)};
}

// Where the steps cannot reach a design: why, and the nearest stable values, nearer than plain
// rounding (which for the low-pass at 70 Hz is silent in the band's low end).
TEST(FilterDesigner, OutOfReachSaysWhyAndGivesTheNearestStableValues) {
  struct Case {
    DesignRequest request;
    DesignProblem problem;
    int coefficient;
    double deviationAtMost;
  };
  const Case cases[] = {
      // b0 is 0.4 of a step.
      {Request(FilterType::LowPass, 70, Sqrt1_2), DesignProblem::CoefficientUnderOneStep, 0, 2.5},
      // a1 / (1 + a2) would be -cos(w0), nearer -1 than one step: the poles cannot sit so low.
      {Request(FilterType::LowPass, 40, Sqrt1_2), DesignProblem::CoefficientBeyondRange, 3, 8.5},
      // b1 would be -4: the same shape 6 dB down is the nearest.
      {Request(FilterType::HighShelf, 1000, Sqrt1_2, 6), DesignProblem::CoefficientBeyondRange, 1, 6.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Named(c.request));
    const Design d = DesignFilter(c.request);
    EXPECT_EQ(d.status, DesignStatus::Unreachable);
    EXPECT_EQ(d.problem, c.problem);
    EXPECT_EQ(d.problemCoefficient, c.coefficient);
    EXPECT_GT(d.deviationDb, c.request.toleranceDb);
    EXPECT_LE(d.deviationDb, c.deviationAtMost);
    EXPECT_LT(std::abs(d.realised.a2), 1.0);
    EXPECT_LT(std::abs(d.realised.a1), 1 + d.realised.a2);
    EXPECT_GT(EvaluateValues(c.request, PlainlyRounded(d.ideal)).deviationDb, d.deviationDb + 1);
    EXPECT_NE(DescribeDesign(c.request, d).find("out of reach of the steps"), std::string::npos);
  }
}

// Where plain rounding already reaches a design, the search still comes nearer: a1's fraction
// made up for a2's rescaling, and neighbours of the rounded values.
TEST(FilterDesigner, TheSearchComesNearerThanRounding) {
  const DesignRequest requests[] = {
      Request(FilterType::LowPass, 1000, Sqrt1_2),
      Request(FilterType::Peak, 2500, 2, 6),
      Request(FilterType::BandPass, 200, 10),
      Request(FilterType::LowShelf, 300, Sqrt1_2, -6),
  };
  for (const DesignRequest& r : requests) {
    SCOPED_TRACE(Named(r));
    const Design d = DesignFilter(r);
    const Design rounded = EvaluateValues(r, PlainlyRounded(d.ideal));
    EXPECT_NE(d.values, rounded.values);
    EXPECT_LT(d.deviationDb, rounded.deviationDb);
    // What EvaluateValues says of the chosen values is what the design says.
    const Design again = EvaluateValues(r, d.values);
    EXPECT_EQ(again.deviationDb, d.deviationDb);
    EXPECT_EQ(again.status, d.status);
  }
}

// H of an impulse response at `frequency`, in dB: the sum of h[n] e^{-jwn}, the rotation renewed
// from cos and sin every 1024 samples.
double LevelOfImpulseResponse(const std::vector<float>& h, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / SampleRate;
  const std::complex<double> step = std::polar(1.0, -w);
  std::complex<double> sum = 0, rotation = 1;
  for (size_t n = 0; n < h.size(); ++n) {
    if (n % 1024 == 0) rotation = std::polar(1.0, -w * static_cast<double>(n));
    sum += static_cast<double>(h[n]) * rotation;
    rotation *= step;
  }
  return 20 * std::log10(std::abs(sum));
}

// The machine's impulse response after `values` are applied to its starting state, until it has
// died away below 1e-12 of its peak (at most 2^20 samples).
std::vector<float> ImpulseResponse(host::InProcessMachine& machine) {
  constexpr int block = 4096;
  std::vector<float> h;
  float peak = 0;
  while (h.size() < (1u << 20)) {
    std::vector<float> samples(block, 0.0f);
    if (h.empty()) samples[0] = 1.0f;
    machine.ProcessBlock(samples.data(), block, ModeInput | ModeOutput);
    float largest = 0;
    for (const float s : samples) largest = std::max(largest, std::abs(s));
    peak = std::max(peak, largest);
    h.insert(h.end(), samples.begin(), samples.end());
    if (largest < 1e-12f * peak) break;
  }
  return h;
}

// Designs at 44.1 kHz over the band, Q 0.5, 2 and 10 (6 dB for the peak and shelves), played
// through the plug-in: the coefficients it holds are the ones reported, its response is the one
// reported, and the deviation reported bounds how far it lies from the cookbook's. Each row states
// which of the three come within the tolerance of 1 dB ('R') or are out of reach ('U'), and how
// far the reached ones lie at most.
TEST(FilterDesigner, ThePlugInPlaysEachDesignAsReported) {
  struct Row {
    FilterType type;
    double frequency;
    double gainDb;
    const char* statuses;  // for Q 0.5, 2, 10
    double reachedWithin;  // dB
  };
  const Row rows[] = {
      {FilterType::LowPass, 50, 0, "UUU", 0},       {FilterType::LowPass, 200, 0, "RRR", 0.8},
      {FilterType::LowPass, 1000, 0, "RRR", 0.07},  {FilterType::LowPass, 5000, 0, "RRR", 0.01},
      {FilterType::LowPass, 15000, 0, "RRR", 0.01}, {FilterType::HighPass, 50, 0, "UUU", 0},
      {FilterType::HighPass, 200, 0, "RRR", 0.7},   {FilterType::HighPass, 1000, 0, "RRR", 0.07},
      {FilterType::HighPass, 5000, 0, "RRR", 0.01}, {FilterType::HighPass, 15000, 0, "RRR", 0.01},
      {FilterType::BandPass, 50, 0, "UUU", 0},      {FilterType::BandPass, 200, 0, "RRR", 0.7},
      {FilterType::BandPass, 1000, 0, "RRR", 0.07}, {FilterType::BandPass, 5000, 0, "RRR", 0.01},
      {FilterType::BandPass, 15000, 0, "RRR", 0.01},
      // A notch's zero cannot always sit on its frequency: its depth is what deviates.
      {FilterType::Notch, 50, 0, "UUU", 0},         {FilterType::Notch, 200, 0, "UUU", 0},
      {FilterType::Notch, 1000, 0, "RUU", 0.9},     {FilterType::Notch, 5000, 0, "RRR", 0.03},
      {FilterType::Notch, 15000, 0, "RRR", 0.01},   {FilterType::Peak, 50, 6, "RUU", 0.8},
      {FilterType::Peak, 200, 6, "RRR", 1},         {FilterType::Peak, 1000, 6, "RRR", 0.05},
      {FilterType::Peak, 5000, 6, "RRR", 0.01},     {FilterType::Peak, 15000, 6, "RRR", 0.01},
      {FilterType::Peak, 1000, -12, "RRR", 0.2},    {FilterType::LowShelf, 50, 6, "UUU", 0},
      {FilterType::LowShelf, 200, 6, "RRR", 0.6},   {FilterType::LowShelf, 1000, 6, "RRR", 0.03},
      {FilterType::LowShelf, 5000, 6, "RRR", 0.01}, {FilterType::LowShelf, 15000, 6, "RRR", 0.5},
      {FilterType::LowShelf, 1000, -6, "RRR", 0.1},
      // A high shelf's boost below a few kHz needs |b1| above 2.
      {FilterType::HighShelf, 1000, 6, "UUU", 0},   {FilterType::HighShelf, 5000, 6, "RUU", 0.01},
      {FilterType::HighShelf, 15000, 6, "RRR", 0.01}, {FilterType::HighShelf, 1000, -6, "RRR", 0.1},
      {FilterType::AllPass, 50, 0, "UUU", 0},       {FilterType::AllPass, 200, 0, "RRU", 0.3},
      {FilterType::AllPass, 1000, 0, "RRR", 0.02},  {FilterType::AllPass, 5000, 0, "RRR", 0.01},
      {FilterType::AllPass, 15000, 0, "RRR", 0.01},
  };
  const double qs[] = {0.5, 2, 10};

  auto library = OpenPlugin(DeliverablePath("Yorl Tavrin"));
  ASSERT_TRUE(library);
  for (const Row& row : rows) {
    for (int k = 0; k < 3; ++k) {
      const DesignRequest r = Request(row.type, row.frequency, qs[k], row.gainDb);
      SCOPED_TRACE(Named(r));
      const Design d = DesignFilter(r);
      ASSERT_NE(d.status, DesignStatus::Refused);
      EXPECT_EQ(d.status == DesignStatus::Reached ? 'R' : 'U', row.statuses[k]) << d.deviationDb << " dB";
      EXPECT_EQ(d.status == DesignStatus::Reached, d.deviationDb <= r.toleranceDb);
      if (d.status == DesignStatus::Reached) {
        EXPECT_LE(d.deviationDb, row.reachedWithin);
      }

      auto machine = StartMachine(*library);
      ASSERT_TRUE(machine);
      machine->Apply({d.values[0], d.values[1], d.values[2], d.values[3], d.values[4]});
      const CoefficientFilter& state = StateOf<CoefficientFilter>(*machine);
      EXPECT_EQ(state.b0, static_cast<float>(d.realised.b0));
      EXPECT_EQ(state.b1, static_cast<float>(d.realised.b1));
      EXPECT_EQ(state.b2, static_cast<float>(d.realised.b2));
      EXPECT_EQ(state.a1, static_cast<float>(d.realised.a1));
      EXPECT_EQ(state.a2, static_cast<float>(d.realised.a2));

      const std::vector<float> h = ImpulseResponse(*machine);
      std::vector<double> frequencies = {r.frequency, d.deviationFrequency};
      for (int i = 0; i < 24; ++i) frequencies.push_back(20 * std::pow(1000.0, i / 23.0));
      for (const double f : frequencies) {
        const double played = LevelOfImpulseResponse(h, f);
        const double reported = MagnitudeDb(d.realised, f, SampleRate);
        // The machine keeps its history in float: near 0 Hz, below poles close to z = 1, its
        // rounding shows in the thousandths of a dB.
        if (reported > -60) {
          EXPECT_NEAR(played, reported, 0.01) << f << " Hz";
        }
        const double ideal = std::max(MagnitudeDb(d.ideal, f, SampleRate), -60.0);
        EXPECT_LE(std::abs(std::max(played, -60.0) - ideal), d.deviationDb + 0.01) << f << " Hz";
      }
    }
  }
}

}  // namespace
}  // namespace yorl::test

/*
 * Turns a filter request into the five raw parameter values whose response lies nearest the ideal
 * one, and reports how near that is. A request is validated, given ideal coefficients by the
 * cookbook formulas and compared with them over a band of frequencies by the worst power ratio.
 * DesignFilter searches the raw values around the rounded ideal, while EvaluateValues judges
 * values it is given. Both take the realised coefficients from a CoefficientFilter's own
 * ApplyParameters, so the machine's rounding and order of steps are part of the result, and
 * Conclude sets the verdict. ParseDesignRequest and DescribeDesign convert to and from text.
 */
#include "machines/tavrin/designer/filter_designer.h"

#include "frame/typed_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/named_settings.h"

namespace yorl::filter_design {
namespace {

constexpr double Pi = std::numbers::pi;

// The band the deviation is measured over, its number of points, and the level below which a
// difference no longer counts.
constexpr double LowestFrequency = 20;
constexpr double HighestFrequency = 20000;
constexpr int GridPoints = 1000;
constexpr double FloorPower = 1e-6;  // -60 dB

// Each raw value is tried this far either side of its nearest one.
constexpr int SearchReach = 2;

// Symmetric about the zero point 32767: b0, b1 and b2 reach 32767 / 16384 = 1.99994 either way,
// and a2 32767 / 32768 = 0.99997, just short of 1.
constexpr uint32_t HighestRaw = 65534;

// Both spellings are accepted by FilterTypeNamed; FilterTypeName gives back the unhyphenated one.
struct TypeName {
  FilterType type;
  const char* name;
  const char* hyphenated;
};
constexpr TypeName typeNames[] = {
    {FilterType::LowPass, "lowpass", "low-pass"},    {FilterType::HighPass, "highpass", "high-pass"},
    {FilterType::BandPass, "bandpass", "band-pass"}, {FilterType::Notch, "notch", "notch"},
    {FilterType::Peak, "peak", "peak"},              {FilterType::LowShelf, "lowshelf", "low-shelf"},
    {FilterType::HighShelf, "highshelf", "high-shelf"}, {FilterType::AllPass, "allpass", "all-pass"},
};

bool IsShelf(FilterType type) { return type == FilterType::LowShelf || type == FilterType::HighShelf; }

// The quantity of each parameter, in parameter order (b0, a1 % 1+a2, b1, a2, b2).
const ParameterQuantity& Quantity(int parameter) { return coefficientFilterQuantities[parameter]; }

// The raw value nearest `target`, the target first brought into the parameter's reach.
uint32_t NearestInRange(int parameter, double target) {
  const ParameterQuantity& q = Quantity(parameter);
  // std::clamp needs lowest <= highest, so a quantity has to grow with its raw value.
  const double lowest = QuantityOfRaw(q, 0), highest = QuantityOfRaw(q, HighestRaw);
  return NearestRaw(q, std::clamp(target, lowest, highest), 0, HighestRaw);
}

// The squared magnitude of c0 + c1 z^-1 + c2 z^-2 at z = e^(jw). The imaginary part is summed with
// its sign reversed, which the square removes. At w = 0 it is (c0 + c1 + c2)^2.
double Power(double c0, double c1, double c2, double cosW, double sinW, double cos2W, double sin2W) {
  const double re = c0 + c1 * cosW + c2 * cos2W;
  const double im = c1 * sinW + c2 * sin2W;
  return re * re + im * im;
}

// One frequency of the band, with what the response there needs.
struct GridPoint {
  double frequency;
  double cosW, sinW, cos2W, sin2W;
  double idealPower;  // floored
};

// The leading 1.0 of the denominator stands for a0, so the coefficients must already be
// normalised.
double PowerAt(const Coefficients& c, const GridPoint& p) {
  const double n = Power(c.b0, c.b1, c.b2, p.cosW, p.sinW, p.cos2W, p.sin2W);
  const double d = Power(1.0, c.a1, c.a2, p.cosW, p.sinW, p.cos2W, p.sin2W);
  return n / d;
}

std::vector<GridPoint> BandOf(const DesignRequest& request, const Coefficients& ideal) {
  // Nothing above half the sample rate is measured: at 22050 Hz the band ends at 11025. Validate
  // has made sure that the top lies above LowestFrequency.
  const double top = std::min(HighestFrequency, request.sampleRate / 2);
  std::vector<double> frequencies;
  frequencies.reserve(GridPoints + 1);
  for (int i = 0; i < GridPoints; ++i) {
    // Spaced evenly in pitch, from exactly 20 Hz at i = 0 to the top at i = 999. With a top of
    // 20000 each point is 1000^(1/999), about 1.0069, times the one before.
    frequencies.push_back(LowestFrequency * std::pow(top / LowestFrequency, i / (GridPoints - 1.0)));
  }
  // The design's own frequency, where a narrow peak or notch lies.
  if (request.frequency > LowestFrequency && request.frequency < top) frequencies.push_back(request.frequency);
  std::vector<GridPoint> band;
  band.reserve(frequencies.size());
  for (const double f : frequencies) {
    const double w = 2 * Pi * f / request.sampleRate;
    GridPoint p{f, std::cos(w), std::sin(w), std::cos(2 * w), std::sin(2 * w), 0};
    // The floor is applied to the ideal here and to the realised power in SpreadOver, so in the
    // depth of a notch -80 dB against -100 dB counts as no difference.
    p.idealPower = std::max(PowerAt(ideal, p), FloorPower);
    band.push_back(p);
  }
  return band;
}

// The largest ratio of the realised power to the ideal (or its inverse) over the band, both floored,
// and where it lies. It stops as soon as the ratio reaches `giveUpAt`.
struct Spread {
  double ratio;
  size_t worst;
};
// Looks first at `firstLook`, which must be a valid index of the band. The search passes the point
// where its best candidate was worst, so that a poor candidate is often dropped after one
// evaluation. After an early stop the ratio is only a lower bound of the true spread, which is
// enough to reject a candidate; a result to be reported needs the full scan.
Spread SpreadOver(const std::vector<GridPoint>& band, const Coefficients& c, size_t firstLook, double giveUpAt) {
  Spread spread{1.0, firstLook};
  auto look = [&](size_t i) {
    // std::max returns its first argument when that is a NaN, so a NaN power gets past the floor
    // and reaches the test below.
    const double realised = std::max(PowerAt(c, band[i]), FloorPower);
    const double ratio = realised > band[i].idealPower ? realised / band[i].idealPower : band[i].idealPower / realised;
    if (!(ratio <= spread.ratio)) spread = {ratio, i};  // a NaN counts as the worst
    return !(spread.ratio < giveUpAt);
  };
  if (look(firstLook)) return spread;
  for (size_t i = 0; i < band.size(); ++i) {
    if (i != firstLook && look(i)) return spread;
  }
  return spread;
}

// Both poles strictly inside the unit circle: the stability triangle of 1 + a1 z^-1 + a2 z^-2.
bool IsStable(const Coefficients& c) { return std::abs(c.a2) < 1 && std::abs(c.a1) < 1 + c.a2; }

// The order matters: the later tests take finite numbers for granted, the frequency is tested
// against a sample rate already accepted, and the formulas run last, on a request within their
// domain.
DesignProblem Validate(const DesignRequest& r) {
  if (!std::isfinite(r.frequency) || !std::isfinite(r.width) || !std::isfinite(r.gainDb) ||
      !std::isfinite(r.sampleRate) || !std::isfinite(r.toleranceDb)) {
    return DesignProblem::NotFinite;
  }
  if (!(r.sampleRate / 2 > LowestFrequency)) return DesignProblem::SampleRateOutOfRange;
  if (!(r.frequency > 0 && r.frequency < r.sampleRate / 2)) return DesignProblem::FrequencyOutOfRange;
  // Q suits every type. Of the other two kinds, a slope without a shelf and a bandwidth with one
  // both fail here.
  if ((r.widthKind == WidthKind::Slope) != IsShelf(r.type) && r.widthKind != WidthKind::Q) {
    return DesignProblem::WidthKindNotForType;
  }
  if (!(r.width > 0)) return DesignProblem::WidthNotPositive;
  if (r.widthKind == WidthKind::Slope) {
    const double a = std::pow(10.0, r.gainDb / 40);
    // This is what CookbookCoefficients takes the square root of. At 12 dB, a = 1.995 and a + 1 /
    // a = 2.496, so slopes up to about 5.03 pass; at 0 dB the expression is 2 / width and every
    // positive slope does.
    if (!((a + 1 / a) * (1 / r.width - 1) + 2 > 0)) return DesignProblem::SlopeTooSteep;
  }
  // Finite input can still overflow: a gain of 20000 dB makes 10^(gain / 20) infinite.
  const Coefficients c = CookbookCoefficients(r);
  if (!std::isfinite(c.b0) || !std::isfinite(c.b1) || !std::isfinite(c.b2) || !std::isfinite(c.a1) ||
      !std::isfinite(c.a2)) {
    return DesignProblem::NotFinite;
  }
  return DesignProblem::None;
}

// What "a1 % 1+a2" stands for.
double FractionOf(const Coefficients& c) { return c.a1 / (1 + c.a2); }

// Why the steps cannot reach `ideal`, and which coefficient (Coefficients' order) says so.
std::pair<DesignProblem, int> WhyOutOfReach(const Coefficients& ideal) {
  // The first cause found is the one reported, and a coefficient beyond its range goes before one
  // that is too small. The three feed-forward values share one quantity, so parameter 0's step and
  // limit serve for all of them.
  const double feedForward[3] = {ideal.b0, ideal.b1, ideal.b2};
  const double step = Quantity(0).scale;
  const double feedForwardLimit = QuantityOfRaw(Quantity(0), HighestRaw);
  for (int i = 0; i < 3; ++i) {
    if (std::abs(feedForward[i]) > feedForwardLimit) return {DesignProblem::CoefficientBeyondRange, i};
  }
  // Two numberings meet here: Quantity takes the parameter order, where the fraction is 1 and a2
  // is 3, while the index returned follows Coefficients, where they are 3 and 4.
  if (std::abs(FractionOf(ideal)) > QuantityOfRaw(Quantity(1), HighestRaw)) {
    return {DesignProblem::CoefficientBeyondRange, 3};
  }
  if (std::abs(ideal.a2) > QuantityOfRaw(Quantity(3), HighestRaw)) return {DesignProblem::CoefficientBeyondRange, 4};
  for (int i = 0; i < 3; ++i) {
    // An exact 0, such as a band-pass's b1, has a raw value of its own and is no problem. A
    // low-pass at 100 Hz and 44100 Hz, gain 0 dB, has b0 just under 5.1e-5, less than one step of
    // 6.1e-5.
    if (feedForward[i] != 0 && std::abs(feedForward[i]) < step) return {DesignProblem::CoefficientUnderOneStep, i};
  }
  return {DesignProblem::StepsTooCoarse, -1};
}

// The design's verdict on realised values whose spread over the band is known.
void Conclude(const DesignRequest& request, const std::vector<GridPoint>& band, const Spread& spread, Design& d) {
  // A ratio of powers, hence 10 and not 20: a ratio of 2 is 3.01 dB. The ratio starts from 1, so
  // the deviation is not negative.
  d.deviationDb = 10 * std::log10(spread.ratio);
  d.deviationFrequency = band[spread.worst].frequency;
  d.characteristics = Characterise(request.type, d.realised, request.sampleRate);
  // Stability goes before tolerance: an unstable filter can have a magnitude response that matches
  // the ideal. Its deviation and characteristics are filled in all the same.
  if (!IsStable(d.realised)) {
    d.status = DesignStatus::Refused;
    d.problem = DesignProblem::UnstableOnceQuantised;
  } else if (d.deviationDb <= request.toleranceDb) {
    d.status = DesignStatus::Reached;
  } else {
    d.status = DesignStatus::Unreachable;
    std::tie(d.problem, d.problemCoefficient) = WhyOutOfReach(d.ideal);
  }
}

// The offsets from the nearest raw values that the search tries, nearest first; the nearest values
// themselves first of all, so that of equally good candidates the plainly rounded one wins.
std::vector<std::array<int8_t, 5>> SearchOffsets() {
  std::vector<std::array<int8_t, 5>> offsets;
  constexpr int side = 2 * SearchReach + 1;
  int count = 1;
  for (int i = 0; i < 5; ++i) count *= side;
  offsets.reserve(count);
  for (int n = 0; n < count; ++n) {
    std::array<int8_t, 5> o;
    // The digits of n in base 5, each less 2, are the five offsets, in parameter order. There are
    // 5^5 = 3125 of them; n = 0 gives -2 throughout, and n = 1562, whose digits are all 2, gives
    // the nearest values themselves.
    for (int i = 0, rest = n; i < 5; ++i, rest /= side) o[i] = static_cast<int8_t>(rest % side - SearchReach);
    offsets.push_back(o);
  }
  auto distance = [](const std::array<int8_t, 5>& o) {
    int sum = 0;
    for (const int8_t x : o) sum += std::abs(x);
    return sum;
  };
  // Stable, so that offsets of equal distance keep their counting order and the same request gives
  // the same values each time.
  std::stable_sort(offsets.begin(), offsets.end(),
                   [&](const auto& x, const auto& y) { return distance(x) < distance(y); });
  return offsets;
}

// Widened to a signed type before adding, since a negative offset on a small unsigned value would
// wrap: 1 - 2 becomes 0. At the ends of the range several offsets give the same raw value; the
// repeats cannot displace the first, as the search wants a real improvement.
uint16_t Offset(uint32_t value, int offset) {
  return static_cast<uint16_t>(std::clamp(static_cast<int64_t>(value) + offset, int64_t{0}, int64_t{HighestRaw}));
}

// std::to_chars ignores the locale, so the decimal sign is a point everywhere. A number too long
// for the buffer appends nothing.
void AppendNumber(std::string& text, double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  text.append(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

// Six significant digits, without trailing zeros: 0.70710678 is written 0.707107 and 1000 stays
// 1000.
void AppendGeneral(std::string& text, double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  text.append(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

const char* ProblemText(DesignProblem problem) {
  switch (problem) {
    case DesignProblem::None: return "";
    case DesignProblem::NotFinite: return "a value is not a finite number, or gives coefficients that are not";
    // The 40 is twice LowestFrequency, as Validate tests it; the two have to change together.
    case DesignProblem::SampleRateOutOfRange: return "the sample rate must be above 40 Hz";
    case DesignProblem::FrequencyOutOfRange: return "the frequency must lie above 0 and below half the sample rate";
    case DesignProblem::WidthNotPositive: return "the width must be above 0 (otherwise the filter is unstable)";
    case DesignProblem::WidthKindNotForType: return "a slope is for the shelves, a bandwidth for the other types";
    case DesignProblem::SlopeTooSteep: return "the slope is too steep for this gain";
    case DesignProblem::UnstableOnceQuantised: return "the realised filter would be unstable";
    // This text and the next are the ends of a sentence that DescribeDesign starts with the
    // coefficient's name and value.
    case DesignProblem::CoefficientBeyondRange: return "is beyond what its raw values reach";
    case DesignProblem::CoefficientUnderOneStep: return "is under one step of its raw value";
    case DesignProblem::StepsTooCoarse: return "the steps of the raw values are too coarse here";
  }
  return "";
}

}  // namespace

// The match is exact, upper and lower case included.
std::optional<FilterType> FilterTypeNamed(std::string_view name) {
  for (const TypeName& t : typeNames) {
    if (name == t.name || name == t.hyphenated) return t.type;
  }
  return std::nullopt;
}

const char* FilterTypeName(FilterType type) {
  for (const TypeName& t : typeNames) {
    if (t.type == type) return t.name;
  }
  return "";
}

// For these types the gain is part of the formulas, through A. For the others CookbookCoefficients
// scales the numerator afterwards. The answer must agree with which cases there set a0, a1 and a2.
bool HasShapeGain(FilterType type) { return type == FilterType::Peak || IsShelf(type); }

// The audio-EQ cookbook's formulas (the bilinear transform of the analog prototypes, warped to meet
// at the design frequency), normalised to a0 = 1.
Coefficients CookbookCoefficients(const DesignRequest& r) {
  // Needs a request within Validate's limits: a frequency strictly between 0 and half the sample
  // rate keeps sinW above 0, and the width is a divisor.
  const double w0 = 2 * Pi * r.frequency / r.sampleRate;
  const double cosW = std::cos(w0), sinW = std::sin(w0);
  // The square root of the amplitude gain, since a peak or shelf reaches a^2: 12 dB gives a =
  // 1.995 and a gain of 3.98.
  const double a = std::pow(10.0, r.gainDb / 40);
  double alpha = 0;
  switch (r.widthKind) {
    case WidthKind::Q: alpha = sinW / (2 * r.width); break;
    case WidthKind::Bandwidth: alpha = sinW * std::sinh(std::numbers::ln2 / 2 * r.width * w0 / sinW); break;
    case WidthKind::Slope: alpha = sinW / 2 * std::sqrt((a + 1 / a) * (1 / r.width - 1) + 2); break;
  }
  // The types without a shape gain leave a0, a1 and a2 at 0 in the switch and get them from the
  // common denominator below it. A type that got them in neither place would be divided by 0.
  double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
  switch (r.type) {
    case FilterType::LowPass: b0 = b2 = (1 - cosW) / 2, b1 = 1 - cosW; break;
    case FilterType::HighPass: b0 = b2 = (1 + cosW) / 2, b1 = -(1 + cosW); break;
    case FilterType::BandPass: b0 = alpha, b1 = 0, b2 = -alpha; break;
    case FilterType::Notch: b0 = b2 = 1, b1 = -2 * cosW; break;
    case FilterType::AllPass: b0 = 1 - alpha, b1 = -2 * cosW, b2 = 1 + alpha; break;
    case FilterType::Peak:
      b0 = 1 + alpha * a, b1 = -2 * cosW, b2 = 1 - alpha * a;
      a0 = 1 + alpha / a, a1 = -2 * cosW, a2 = 1 - alpha / a;
      break;
    case FilterType::LowShelf: {
      // The gain comes out as a^2 at 0 Hz and 1 at half the sample rate. The high shelf is the
      // mirror image: cosW changes sign, and so do b1 and a1.
      const double s = 2 * std::sqrt(a) * alpha;
      b0 = a * ((a + 1) - (a - 1) * cosW + s), b1 = 2 * a * ((a - 1) - (a + 1) * cosW);
      b2 = a * ((a + 1) - (a - 1) * cosW - s);
      a0 = (a + 1) + (a - 1) * cosW + s, a1 = -2 * ((a - 1) + (a + 1) * cosW), a2 = (a + 1) + (a - 1) * cosW - s;
      break;
    }
    case FilterType::HighShelf: {
      const double s = 2 * std::sqrt(a) * alpha;
      b0 = a * ((a + 1) + (a - 1) * cosW + s), b1 = -2 * a * ((a - 1) + (a + 1) * cosW);
      b2 = a * ((a + 1) + (a - 1) * cosW - s);
      a0 = (a + 1) - (a - 1) * cosW + s, a1 = 2 * ((a - 1) - (a + 1) * cosW), a2 = (a + 1) - (a - 1) * cosW - s;
      break;
    }
  }
  if (!HasShapeGain(r.type)) {
    a0 = 1 + alpha, a1 = -2 * cosW, a2 = 1 - alpha;
    // The whole amplitude gain, 1.995 for 6 dB, on the numerator only, so the poles stay where
    // they are.
    const double level = std::pow(10.0, r.gainDb / 20);
    b0 *= level, b1 *= level, b2 *= level;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

Coefficients RealisedCoefficients(const RawValues& values) {
  // A fresh machine for every call, because ApplyParameters works from the a2 already in force.
  // Starting from a2 = 0, a1 becomes (raw a1 - 32767) * 2^-15 and is then multiplied by raw a2 *
  // 2^-15. Raw a1 = 0 with raw a2 = 49151 gives a2 = 0.5 and a1 = -1.49992, just inside 1 + a2.
  // Applying the same values a second time would shrink a1 a little more.
  CoefficientFilter machine;  // in its starting state
  machine.parameterValues = {values[0], values[1], values[2], values[3], values[4]};
  machine.ApplyParameters();
  return {machine.b0, machine.b1, machine.b2, machine.a1, machine.a2};
}

double MagnitudeDb(const Coefficients& c, double frequency, double sampleRate) {
  const double w = 2 * Pi * frequency / sampleRate;
  const GridPoint p{frequency, std::cos(w), std::sin(w), std::cos(2 * w), std::sin(2 * w), 0};
  // Without the floor of the band's comparison, so an exact zero of the response gives minus
  // infinity.
  return 10 * std::log10(PowerAt(c, p));
}

// The poles give the frequency and the damping (alpha over 1 + alpha, as the cookbook's
// denominators have it); the levels give the gain, and for the shelves A, which the poles' reading
// needs.
Characteristics Characterise(FilterType type, const Coefficients& c, double sampleRate) {
  // With a1 = -2 cosW / (1 + alpha) and a2 = (1 - alpha) / (1 + alpha), this quotient is cosW and
  // the next one alpha. For cosW = 0.9 and alpha = 0.1, a1 = -1.63636 and a2 = 0.81818, which give
  // 0.9 and 0.1 back. The clamp keeps the argument within the domain of acos.
  const double poleCos = std::clamp(-c.a1 / (1 + c.a2), -1.0, 1.0);
  const double damping = (1 - c.a2) / (1 + c.a2);  // the cookbook's alpha over its a0's share
  const double nyquist = sampleRate / 2;
  auto frequencyOf = [&](double cosW) { return std::acos(cosW) / Pi * nyquist; };
  // The inverse of the cookbook's bandwidth formula, in which alpha / sin w, here 1 / (2q), is
  // sinh(ln 2 / 2 * bandwidth * w / sin w).
  auto bandwidthOf = [](double q, double w) { return 2 / std::numbers::ln2 * std::asinh(1 / (2 * q)) * std::sin(w) / w; };
  Characteristics ch{};
  if (IsShelf(type)) {
    const bool low = type == FilterType::LowShelf;
    // Read on the shelf's own plateau, 0 Hz for the low one and half the sample rate for the high
    // one.
    ch.gainDb = MagnitudeDb(c, low ? 0 : nyquist, sampleRate);
    const double a = std::pow(10.0, ch.gainDb / 40);
    // -a1 / (1 + a2) is ((A - 1) + (A + 1) cos w0) / ((A + 1) + (A - 1) cos w0) for the low shelf;
    // a1 / (1 + a2) is ((A - 1) - (A + 1) cos w0) / ((A + 1) - (A - 1) cos w0) for the high one.
    // Each solved for cos w0.
    const double r = low ? poleCos : -poleCos;
    const double cosW = std::clamp(low ? (r * (a + 1) - (a - 1)) / ((a + 1) - r * (a - 1))
                                       : ((a - 1) - r * (a + 1)) / ((a + 1) - r * (a - 1)),
                                   -1.0, 1.0);
    // For a shelf, damping is 2 sqrt(A) alpha over (A + 1) + (A - 1) cos w0, with the second sign
    // reversed for the high one. It therefore needs the gain and the cosine found above.
    const double alpha = damping * ((a + 1) + (low ? 1 : -1) * (a - 1) * cosW) / (2 * std::sqrt(a));
    const double w = std::acos(cosW);
    ch.frequency = frequencyOf(cosW);
    ch.q = std::sin(w) / (2 * alpha);
    // Solves 1 / q^2 = (A + 1 / A) (1 / slope - 1) + 2 for the slope. At q = 0.7071 the left side
    // is 2 and the slope 1, whatever the gain.
    ch.slope = 1 / ((1 / (ch.q * ch.q) - 2) / (a + 1 / a) + 1);
    return ch;
  }
  const double w = std::acos(poleCos);
  ch.frequency = frequencyOf(poleCos);
  double alpha = damping;
  // The gain is read where the type passes its signal: half the sample rate for a high-pass, the
  // centre for a band-pass or peak, 0 Hz for the rest.
  switch (type) {
    case FilterType::HighPass: ch.gainDb = MagnitudeDb(c, nyquist, sampleRate); break;
    case FilterType::BandPass: ch.gainDb = MagnitudeDb(c, ch.frequency, sampleRate); break;
    case FilterType::Peak:
      ch.gainDb = MagnitudeDb(c, ch.frequency, sampleRate);
      alpha = damping * std::pow(10.0, ch.gainDb / 40);  // the poles hold alpha / A
      break;
    default: ch.gainDb = MagnitudeDb(c, 0, sampleRate); break;
  }
  ch.q = std::sin(w) / (2 * alpha);
  ch.bandwidth = bandwidthOf(ch.q, w);
  return ch;
}

Design EvaluateValues(const DesignRequest& request, const RawValues& values) {
  Design d;
  d.problem = Validate(request);
  if (d.problem != DesignProblem::None) return d;
  d.ideal = CookbookCoefficients(request);
  d.values = values;
  d.realised = RealisedCoefficients(values);
  const std::vector<GridPoint> band = BandOf(request, d.ideal);
  // An infinite limit lets the scan cover the whole band, so the deviation reported is the full
  // one.
  Conclude(request, band, SpreadOver(band, d.realised, 0, INFINITY), d);
  return d;
}

Design DesignFilter(const DesignRequest& request) {
  Design d;
  d.problem = Validate(request);
  if (d.problem != DesignProblem::None) return d;
  d.ideal = CookbookCoefficients(request);
  const Coefficients& ideal = d.ideal;
  const std::vector<GridPoint> band = BandOf(request, ideal);

  // The feed-forward values nearest the ideal ones; where one of them is beyond reach, also those
  // nearest the ideal ones scaled down until it fits, which keeps the shape at a lower level.
  struct FeedForward {
    uint32_t b0, b1, b2;
  };
  auto nearestFeedForward = [&](double scale) {
    // Parameters 0, 2 and 4 are b0, b1 and b2; 1 and 3 belong to the feedback side.
    return FeedForward{NearestInRange(0, ideal.b0 * scale), NearestInRange(2, ideal.b1 * scale),
                       NearestInRange(4, ideal.b2 * scale)};
  };
  std::vector<FeedForward> feedForwards = {nearestFeedForward(1)};
  const double largest = std::max({std::abs(ideal.b0), std::abs(ideal.b1), std::abs(ideal.b2)});
  const double limit = QuantityOfRaw(Quantity(0), HighestRaw);
  // A largest coefficient of 3 is scaled by 1.99994 / 3, which lowers the whole response by 3.52
  // dB. That can be nearer than the first set, where clipping one coefficient bends the shape, so
  // both are searched.
  if (largest > limit) feedForwards.push_back(nearestFeedForward(limit / largest));
  const uint32_t a2 = NearestInRange(3, ideal.a2);
  // From the starting state a2's step leaves a1 = fraction * v * 2^-15 (v the raw a2), so the
  // fraction nearest a1 depends on the a2 tried with it.
  auto fractionFor = [&](uint16_t a2Raw) {
    // Raw 0 for a2 makes a1 zero whatever the fraction, so the middle value stands in for a
    // division by 0. Otherwise, for an ideal a1 of -1.5 and raw a2 58982, the fraction is
    // -0.83334, nearest raw 5460, and the machine arrives at about -1.50001.
    return a2Raw == 0 ? uint32_t{32767} : NearestInRange(1, ideal.a1 * 0x1p15 / a2Raw);
  };

  // Of equally near candidates the first found stays: better means better by more than rounding.
  constexpr double margin = 1 - 1e-12;
  bool found = false;
  Spread best{INFINITY, 0};
  const std::vector<std::array<int8_t, 5>> offsets = SearchOffsets();
  for (const FeedForward& b : feedForwards) {
    for (const auto& o : offsets) {
      // Chosen before the others, because the nearest a1 fraction is worked out for this very a2
      // and only then offset.
      const uint16_t a2Raw = Offset(a2, o[3]);
      const RawValues values = {Offset(b.b0, o[0]), Offset(fractionFor(a2Raw), o[1]), Offset(b.b1, o[2]), a2Raw,
                                Offset(b.b2, o[4])};
      const Coefficients realised = RealisedCoefficients(values);
      // Skipped before any measuring, since the magnitude alone would not give an unstable
      // candidate away.
      if (!IsStable(realised)) continue;
      // Once there is a best candidate, a scan that stops early returns a ratio at or above this
      // limit and so fails the test below. A candidate that replaces the best has been scanned in
      // full, and `best` holds its true spread for Conclude.
      const Spread spread = SpreadOver(band, realised, best.worst, found ? best.ratio * margin : INFINITY);
      if (!found || spread.ratio < best.ratio * margin) {
        found = true;
        best = spread;
        d.values = values;
        d.realised = realised;
      }
    }
  }
  if (!found) {
    d.status = DesignStatus::Refused;
    d.problem = DesignProblem::UnstableOnceQuantised;
    return d;
  }
  Conclude(request, band, best, d);
  return d;
}

// Checks the form only; whether the numbers make sense together is left to Validate. The keys may
// come in any order, and a repeated f or gain overrides the earlier one. On failure `why` is set
// and `request` may be partly filled.
bool ParseDesignRequest(std::string_view text, double sampleRate, DesignRequest& request, std::string& why) {
  static constexpr const char* form = "a design is TYPE,f=FREQ[,q=Q|,bw=OCTAVES|,s=SLOPE][,gain=DB]";
  request = DesignRequest{};
  request.sampleRate = sampleRate;
  const std::size_t comma = text.find(',');
  const std::string_view typeName = text.substr(0, comma);
  const std::optional<FilterType> type = FilterTypeNamed(typeName);
  if (!type) {
    why = "unknown filter type \"" + std::string(typeName) +
          "\"; the types are lowpass, highpass, bandpass, notch, peak, lowshelf, highshelf and allpass";
    return false;
  }
  request.type = *type;
  bool frequency = false, width = false;
  std::string_view rest = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  // Without a comma there are no keys to read, and the missing f is reported below. A trailing
  // comma leaves an empty part, which is refused as an unknown key.
  while (comma != std::string_view::npos) {
    const std::size_t next = rest.find(',');
    const std::string_view part = rest.substr(0, next);
    const std::size_t equals = part.find('=');
    const std::string_view key = part.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
    bool read = false;
    if (key == "f") {
      read = ReadFrequency(value, request.frequency);
      frequency = true;
    } else if (key == "q" || key == "bw" || key == "s") {
      // Also refuses the same key twice, as in q=1,q=2.
      if (width) {
        why = "one of q, bw and s, not two";
        return false;
      }
      width = true;
      request.widthKind = key == "q" ? WidthKind::Q : key == "bw" ? WidthKind::Bandwidth : WidthKind::Slope;
      read = ReadPlainNumber(value, request.width);
    } else if (key == "gain") {
      read = ReadDecibels(value, request.gainDb);
    } else {
      why = std::string(form) + ", not \"" + std::string(part) + "\"";
      return false;
    }
    if (!read) {
      why = "\"" + std::string(part) + "\" is no value of " + std::string(key) + " (" + form + ")";
      return false;
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  if (!frequency) {
    why = std::string(form) + "; this one gives no f";
    return false;
  }
  return true;
}

std::string DescribeDesign(const DesignRequest& request, const Design& design) {
  std::string text = FilterTypeName(request.type);
  text += " at ";
  AppendGeneral(text, request.frequency);
  text += request.widthKind == WidthKind::Q ? " Hz, Q " : request.widthKind == WidthKind::Bandwidth ? " Hz, bandwidth " : " Hz, slope ";
  AppendGeneral(text, request.width);
  if (request.widthKind == WidthKind::Bandwidth) text += " octaves";
  text += ", gain ";
  AppendGeneral(text, request.gainDb);
  text += " dB, at ";
  AppendGeneral(text, request.sampleRate);
  text += " Hz\n";
  // A refused design ends here, without values or measurements.
  if (design.status == DesignStatus::Refused) {
    text += "refused: ";
    text += ProblemText(design.problem);
    text += "\n";
    return text;
  }
  // In parameter order, to match the indices of design.values.
  const ParameterDescriptor* parameters[] = {&b0Parameter, &a1Parameter, &b1Parameter, &a2Parameter, &b2Parameter};
  text += "values:";
  for (int i = 0; i < 5; ++i) {
    text += i == 0 ? " " : ", ";
    text += parameters[i]->name;
    text += "=";
    text += std::to_string(design.values[i]);
  }
  text += "\nrealised: ";
  const Characteristics& ch = design.characteristics;
  AppendNumber(text, ch.frequency, 1);
  text += " Hz, Q ";
  AppendNumber(text, ch.q, 4);
  if (IsShelf(request.type)) {
    text += ", slope ";
    AppendNumber(text, ch.slope, 4);
  }
  text += ", gain ";
  AppendNumber(text, ch.gainDb, 2);
  text += " dB\nlargest deviation: ";
  AppendNumber(text, design.deviationDb, 3);
  text += " dB at ";
  AppendNumber(text, design.deviationFrequency, 0);
  text += " Hz (20 Hz .. 20 kHz)\n";
  if (design.status == DesignStatus::Unreachable) {
    text += "out of reach of the steps: ";
    // The index is -1 when no single coefficient is to blame; the problem's text then stands as a
    // clause of its own.
    if (design.problemCoefficient >= 0) {
      // In the order of WhyOutOfReach's indices, not of the parameters. Index 3 is the fraction,
      // because that is what the raw value sets and what was tested.
      static const char* const names[] = {"b0", "b1", "b2", "a1 / (1 + a2)", "a2"};
      const double ideal[] = {design.ideal.b0, design.ideal.b1, design.ideal.b2, FractionOf(design.ideal),
                              design.ideal.a2};
      text += names[design.problemCoefficient];
      text += " of ";
      AppendGeneral(text, ideal[design.problemCoefficient]);
      text += " ";
    }
    text += ProblemText(design.problem);
    text += "; these are the nearest stable values\n";
  }
  return text;
}

}  // namespace yorl::filter_design

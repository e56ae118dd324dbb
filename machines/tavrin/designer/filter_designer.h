// The filter designer: the audio-EQ cookbook's second-order filters, as the five raw values of
// Yorl Tavrin.
//
// A design (type, frequency, Q or bandwidth or shelf slope, gain, sample rate) gives the cookbook's
// coefficients; the designer then tries the raw values around their nearest ones, realises each
// candidate through the machine's own ApplyParameters, and keeps the one whose response lies
// nearest the cookbook's: the smallest largest deviation in dB over 20 Hz .. 20 kHz (up to half the
// sample rate). Where both responses lie below -60 dB the difference does not count.
//
// The values are meant to be applied together, in one ApplyParameters call, to a machine whose a2
// is 0: the starting state after Initialize, or the declared defaults. The five values then give
// exactly the realised coefficients reported here. (The machine sets "a1 % 1+a2" as a fraction of
// the 1 + a2 in force and every application of "a2" rescales it, so a value of "a2" applied again
// later moves a1; from another a2, a1 may differ in its last bit.)
//
// Plain C++ over the standard library and the machine; no exceptions. [thread-safe]: nothing is
// shared between calls. A design takes about a millisecond; not for the audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::filter_design {

enum class FilterType : uint8_t { LowPass, HighPass, BandPass, Notch, Peak, LowShelf, HighShelf, AllPass };

// "lowpass" or "low-pass", "highpass", "bandpass", "notch", "peak", "lowshelf", "highshelf",
// "allpass" (with or without the hyphen); nullopt for any other name.
std::optional<FilterType> FilterTypeNamed(std::string_view name);
// The name without the hyphen: "lowpass".
const char* FilterTypeName(FilterType type);
// Whether the gain sets the type's shape (peak and shelves) rather than an overall level.
bool HasShapeGain(FilterType type);

// How the width of a design is given.
enum class WidthKind : uint8_t {
  Q,          // any type
  Bandwidth,  // in octaves, between the -3 dB points (or the half-gain points of a peak); not for shelves
  Slope,      // the shelf slope S, 1 the steepest without overshoot; shelves only
};

struct DesignRequest {
  FilterType type = FilterType::LowPass;
  double frequency = 1000;  // Hz: the cut-off, centre or shelf mid-point
  WidthKind widthKind = WidthKind::Q;
  double width = 0.7071067811865476;  // the Q, the bandwidth or the slope
  // dB. For a peak and the shelves the gain at the centre or on the shelf; for the other types an
  // overall level (0 dB: the cookbook's own unity pass band).
  double gainDb = 0;
  double sampleRate = 44100;
  // A design whose largest deviation is above this is reported as out of reach of the steps.
  double toleranceDb = 1.0;
};

// z-domain coefficients of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Coefficients {
  double b0, b1, b2, a1, a2;
};

// What a set of coefficients is, read as the type's cookbook parameters.
struct Characteristics {
  double frequency;  // Hz
  double q;
  double gainDb;     // the type's gain: peak at its centre, low shelf at 0 Hz, high shelf at Nyquist;
                     // the pass band's level for the others (low-pass, notch, all-pass at 0 Hz,
                     // high-pass at Nyquist, band-pass at its centre)
  double bandwidth;  // octaves, from the Q (not for shelves: 0)
  double slope;      // shelves: the shelf slope S (others: 0)
};

enum class DesignStatus : uint8_t {
  Reached,      // the values realise the design within toleranceDb
  Unreachable,  // the steps cannot come within toleranceDb: the values are the nearest stable design
  Refused,      // no values: the request is malformed, unstable, or unstable once quantised
};

enum class DesignProblem : uint8_t {
  None,
  NotFinite,              // a NaN or an infinity in the request, or in the coefficients it gives
  SampleRateOutOfRange,   // half the sample rate must lie above 20 Hz
  FrequencyOutOfRange,    // the frequency must lie between 0 and half the sample rate, both excluded
  WidthNotPositive,       // Q, bandwidth or slope of zero or below: the poles on or outside the unit circle
  WidthKindNotForType,    // a slope for a type other than a shelf, a bandwidth for a shelf
  SlopeTooSteep,          // a shelf slope beyond what its gain allows: no real Q
  UnstableOnceQuantised,  // the realised poles on or outside the unit circle
  CoefficientBeyondRange, // a coefficient beyond what its raw values reach (|b| < 2, |a2| and |a1 / (1 + a2)| < 1)
  CoefficientUnderOneStep,  // a feed-forward coefficient that is not 0 but under one step of its raw value
  StepsTooCoarse,         // otherwise: the steps near this design are too far apart
};

// The machine's parameters, in order: "b0", "a1 % 1+a2", "b1", "a2", "b2".
using RawValues = std::array<uint16_t, 5>;

struct Design {
  DesignStatus status = DesignStatus::Refused;
  DesignProblem problem = DesignProblem::None;  // why it is refused or out of reach
  int problemCoefficient = -1;  // for a coefficient's problem: 0 b0, 1 b1, 2 b2, 3 a1 / (1 + a2), 4 a2
  Coefficients ideal{};         // the cookbook's
  RawValues values{};           // the chosen raw values
  Coefficients realised{};      // what the machine holds after applying them
  double deviationDb = 0;       // the largest deviation of the realised response from the ideal, dB
  double deviationFrequency = 0;  // Hz, where it lies
  Characteristics characteristics{};  // the realised filter, read as the type's parameters
};

// A design as it is typed: "lowpass,f=1k,q=0.707", "peak,f=2.5kHz,q=2,gain=6dB": TYPE, then f=
// (Hz, or kHz as "1k"), at most one of q=, bw= (octaves) and s=, and gain= (dB), in the units of
// frame/typed_value.h; the width the request's default where none is given. False, with `why`
// saying what is wrong ("unknown filter type \"ramp\""), for a text that is no design.
bool ParseDesignRequest(std::string_view text, double sampleRate, DesignRequest& request, std::string& why);

// The cookbook's coefficients of a request that DesignFilter does not refuse.
Coefficients CookbookCoefficients(const DesignRequest& request);

// The coefficients that the machine holds after applying `values` together to its starting state.
Coefficients RealisedCoefficients(const RawValues& values);

// The level of H at `frequency`, in dB (-infinity at an exact zero).
double MagnitudeDb(const Coefficients& c, double frequency, double sampleRate);

// `c` read as a filter of `type` (its cookbook parameters, from its poles and levels).
Characteristics Characterise(FilterType type, const Coefficients& c, double sampleRate);

// The whole design: the chosen values, their realised coefficients and response, and why a design
// is out of reach or refused.
Design DesignFilter(const DesignRequest& request);

// `values` held to `request`: the realised coefficients, deviation and characteristics, with the
// status and problem DesignFilter would report for them. For a request DesignFilter refuses, the
// refusal alone.
Design EvaluateValues(const DesignRequest& request, const RawValues& values);

// A few lines for a person: the values chosen, the deviation, the realised parameters, and what
// keeps the design out of reach or why it is refused.
std::string DescribeDesign(const DesignRequest& request, const Design& design);

}  // namespace yorl::filter_design

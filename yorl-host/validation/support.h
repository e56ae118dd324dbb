// What the checks share: reproducible random numbers, machines started for a check, values to give
// them, test signals, and the ways outputs and texts are compared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "yorl-host/common/machine_start.h"
#include "host/core/plugin_host.h"
#include "yorl-host/validation/checks.h"
#include "yorl-host/validation/watched_machine.h"

namespace yorl::validation {

using common::ParameterValueSet;
using Samples = std::vector<float>;

inline constexpr double outputBound = 1e12;  // far beyond any sound, well within float range
inline constexpr int32_t modeNeither = 4;    // nonzero, with neither mode bit

// Reproducible pseudo-random numbers (SplitMix64).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int64_t Between(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  bool Chance(double p) { return Unit() < p; }

 private:
  uint64_t state_;
};

// A machine created and initialised for a check, watched (validation/watched_machine.h); fails
// the check when the plug-in gives none.
std::unique_ptr<WatchedMachine> Start(const Context& context);

int ParameterCount(const Context& context);

// Values within the declared ranges, the ends of the ranges more often than chance gives them;
// a field is left at no change with probability `unchangedChance`.
ParameterValueSet RandomValues(const Context& context, Random& random, double unchangedChance);
// Every parameter at the descriptor's `field` (minValue, maxValue, defaultValue).
ParameterValueSet EveryValue(const Context& context, int32_t ParameterDescriptor::*field);
// "b0 32767, a2 -" for a message.
std::string DescribeValues(const Context& context, const ParameterValueSet& values);

// Every parameter text of `machine`, "(null)" for a null one.
std::vector<std::string> AllTexts(host::HostedMachine& machine, int count);

// An impulse, then noise with a few louder clicks: something every machine reacts to.
Samples TestSignal(std::size_t length, uint64_t seed);

// Processes `signal` in blocks of the given sizes (repeated), with both mode bits; the buffer as
// the machine leaves it, and whether every call said it wrote output.
struct Processed {
  Samples output;
  bool everyBlockWritten = true;
};
Processed ProcessInBlocks(host::HostedMachine& machine, Samples signal, const std::vector<int32_t>& sizes);

// The first sample at which two outputs differ beyond rounding, as a sentence, or nothing.
std::optional<std::string> Difference(const Samples& expected, const Samples& got);

// What is wrong with a text that `ParameterText` returned for an index in range, or nothing.
std::optional<std::string> TextProblem(const char* text);

// One round of a random sequence: values, then a block of some input in some mode.
struct Round {
  ParameterValueSet values;
  Samples input;
  const char* inputName;
  int32_t mode;
};
Round RandomRound(const Context& context, Random& random);

}  // namespace yorl::validation

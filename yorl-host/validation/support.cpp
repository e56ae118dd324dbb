/*
 * Gives the checks their common steps: starting a machine, choosing values and input, playing
 * samples through it and judging what comes back. Start hands over an initialised machine; value
 * sets hold one entry per library field, in field order, and are applied by the checks themselves.
 * The random helpers draw from the caller's Random, so the number and order of draws is part of
 * what a seed means: an added or removed draw changes what follows it.
 */
#include "yorl-host/validation/support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "yorl-host/common/machine_start.h"
#include "yorl-host/common/printable_text.h"
#include "yorl-host/validation/watched_machine.h"

namespace yorl::validation {

using common::PluginText;
using common::Quoted;

std::unique_ptr<WatchedMachine> Start(const Context& context) {
  // The two records bracket the call into the plug-in, so a call that does not return leaves a
  // start with no end.
  RecordCallStarting("CreateMachine");
  auto machine = host::HostedMachine::Create(context.library, context.samplesPerTick);
  RecordCallEnded();
  // The report names the machine at its top; under a check's name this says enough.
  if (!machine) throw common::Failure("CreateMachine gave no machine");
  auto watched = std::make_unique<WatchedMachine>(context, std::move(machine));
  // Done before the machine is handed out, so a check can apply values at once.
  watched->Initialize();
  return watched;
}

int ParameterCount(const Context& context) { return static_cast<int>(context.library.fields().size()); }

// One draw picks the case for a field. With unchangedChance 0.3, below 0.3 means no change, below
// 0.37 the minimum, below 0.44 the maximum, and the rest takes a second draw within the range.
// minValue must not exceed maxValue.
ParameterValueSet RandomValues(const Context& context, Random& random, double unchangedChance) {
  ParameterValueSet values;
  for (const host::ParameterField& f : context.library.fields()) {
    const ParameterDescriptor& p = *f.descriptor;
    double u = random.Unit();
    if (u < unchangedChance) {
      values.push_back(std::nullopt);
    } else if (u < unchangedChance + 0.07) {
      values.push_back(static_cast<uint32_t>(p.minValue));
    } else if (u < unchangedChance + 0.14) {
      values.push_back(static_cast<uint32_t>(p.maxValue));
    } else {
      values.push_back(static_cast<uint32_t>(random.Between(p.minValue, p.maxValue)));
    }
  }
  return values;
}

ParameterValueSet EveryValue(const Context& context, int32_t ParameterDescriptor::*field) {
  ParameterValueSet values;
  for (const host::ParameterField& f : context.library.fields()) values.push_back(static_cast<uint32_t>(f.descriptor->*field));
  return values;
}

std::string DescribeValues(const Context& context, const ParameterValueSet& values) {
  std::string text;
  for (int i = 0; i < ParameterCount(context); ++i) {
    // A set shorter than the field list is allowed: the fields it lacks print as "-", like those
    // left at no change.
    text += (i == 0 ? "" : ", ") + PluginText(context.library.fields()[i].descriptor->name) + " " +
            (i < static_cast<int>(values.size()) && values[i] ? std::to_string(*values[i]) : "-");
  }
  return text.empty() ? "no parameters" : text;
}

std::vector<std::string> AllTexts(host::HostedMachine& machine, int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(machine.ParameterText(i).value_or("(null)"));
  return texts;
}

Samples TestSignal(std::size_t length, uint64_t seed) {
  Random random(seed);
  Samples signal(length);
  for (std::size_t i = 0; i < length; ++i) {
    signal[i] = static_cast<float>(random.Unit() - 0.5);
    // Clicks fall on samples 0, 997, 1994 and so on; the first is then raised to 1.0 below. The
    // noise between them stays within -0.5 and 0.5.
    if (i % 997 == 0) signal[i] = 0.9f;
  }
  if (length > 0) signal[0] = 1.0f;
  return signal;
}

// Takes the signal by value because the machine overwrites it in place. 1000 samples with sizes
// {512} go in blocks of 512 and 488. sizes must hold at least one entry, and its entries must be
// positive, or the loop would not advance.
Processed ProcessInBlocks(host::HostedMachine& machine, Samples signal, const std::vector<int32_t>& sizes) {
  Processed result;
  std::size_t done = 0;
  for (std::size_t b = 0; done < signal.size(); ++b) {
    auto count = static_cast<int32_t>(std::min<std::size_t>(sizes[b % sizes.size()], signal.size() - done));
    if (!machine.ProcessBlock(signal.data() + done, count, ModeInput | ModeOutput)) result.everyBlockWritten = false;
    done += static_cast<std::size_t>(count);
  }
  result.output = std::move(signal);
  return result;
}

std::optional<std::string> Difference(const Samples& expected, const Samples& got) {
  if (expected.size() == got.size() && std::memcmp(expected.data(), got.data(), expected.size() * sizeof(float)) == 0) {
    return std::nullopt;
  }
  double peak = 1.0;
  // The tolerance grows with the loudest expected sample but not below a peak of 1: a peak of 4
  // allows 4e-6. Non-finite samples are left out, since an infinite peak would let any finite
  // difference through.
  for (float v : expected) {
    if (std::isfinite(v)) peak = std::fmax(peak, std::fabs(v));
  }
  for (std::size_t i = 0; i < expected.size() && i < got.size(); ++i) {
    float a = expected[i], b = got[i];
    // The byte comparison lets identical NaNs and infinities match, which the subtraction could
    // not; a NaN against a finite value counts as a difference.
    bool same = std::memcmp(&a, &b, sizeof a) == 0 ||
                (std::isfinite(a) && std::isfinite(b) && std::fabs(static_cast<double>(a) - b) <= 1e-6 * peak);
    if (!same) {
      char text[160];
      std::snprintf(text, sizeof text, "first at sample %zu (%.9g instead of %.9g)", i, static_cast<double>(b),
                    static_cast<double>(a));
      return std::string(text);
    }
  }
  return std::nullopt;
}

std::optional<std::string> TextProblem(const char* text) {
  if (text == nullptr) return "gave null";
  // strnlen reads no further than the field's size, so a missing terminator shows as length ==
  // ValueTextSize. An empty text is accepted.
  std::size_t length = strnlen(text, ValueTextSize);
  if (length == ValueTextSize) return "gave a text not ended within the 16 bytes of valueText";
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7f) return "gave " + Quoted(text) + ", which holds characters outside printable ASCII";
  }
  return std::nullopt;
}

Round RandomRound(const Context& context, Random& random) {
  // A braced list is evaluated left to right, so the values are drawn before the length.
  Round round{RandomValues(context, random, 0.3), Samples(static_cast<std::size_t>(random.Between(1, 700))), "", 0};
  double kind = random.Unit();
  double level = random.Chance(0.5) ? 1.0 : -1.0;
  auto period = static_cast<std::size_t>(random.Between(2, 400));
  for (std::size_t i = 0; i < round.input.size(); ++i) {
    // These limits have to match those that choose inputName below. The square wave holds a level
    // for period samples: with 100, samples 0 to 99 are 1.0 and 100 to 199 are -1.0.
    double v = kind < 0.5    ? 2.0 * random.Unit() - 1.0
               : kind < 0.65 ? 0.0
               : kind < 0.75 ? (i == 0 ? 1.0 : 0.0)
               : kind < 0.85 ? level
                             : ((i / period) % 2 == 0 ? 1.0 : -1.0);
    round.input[i] = static_cast<float>(v);
  }
  round.inputName = kind < 0.5 ? "noise" : kind < 0.65 ? "silence" : kind < 0.75 ? "an impulse" : kind < 0.85 ? "a constant" : "a square wave";
  double m = random.Unit();
  // Four rounds in five use both mode bits; the rest share output only, input only, 0 and
  // modeNeither.
  round.mode = m < 0.8 ? ModeInput | ModeOutput : m < 0.87 ? ModeOutput : m < 0.94 ? ModeInput : m < 0.97 ? 0 : modeNeither;
  return round;
}

}  // namespace yorl::validation

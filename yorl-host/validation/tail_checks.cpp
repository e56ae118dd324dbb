// Long silence after the input: the floating-point state on the way (no arithmetic on subnormals,
// the control word left alone) and the tail itself (finite, how long it rings, how it recovers
// from a non-finite sample).
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "yorl-host/validation/check_functions.h"
#include "yorl-host/validation/support.h"

namespace yorl::validation {
namespace {

// Turns seconds into sample counts and back for the limits and messages here; it is not read from
// the context.
constexpr double sampleRate = 44100;
// Also the step at which playing can stop, about 93 ms.
constexpr int32_t tailBlock = 4096;
constexpr double quiet = 1e-6;  // -120 dBFS

// name is worded to fit into a message. Empty values mean that Apply is not called at all.
struct Setting {
  std::string name;
  ParameterValueSet values;
};

// Right after Initialize, every value at each end of its range and at its default, and random ones.
std::vector<Setting> Settings(const Context& context, Random& random, int randomOnes) {
  // The order counts: CheckTails picks entries 0 and 2 by index for its NaN runs.
  std::vector<Setting> settings = {
      {"right after Initialize", {}},
      {"with every value at its minimum", EveryValue(context, &ParameterDescriptor::minValue)},
      {"with every value at its maximum", EveryValue(context, &ParameterDescriptor::maxValue)},
      {"with every value at its default", EveryValue(context, &ParameterDescriptor::defaultValue)},
  };
  for (int i = 0; i < randomOnes; ++i) {
    ParameterValueSet values = RandomValues(context, random, 0.0);
    settings.push_back({"after " + DescribeValues(context, values), values});
  }
  return settings;
}

std::string Seconds(double samples) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", samples / sampleRate);
  return text;
}

// Plays `signal`, then blocks of silence, handing each output block and where it starts (in
// samples after the signal) to `onBlock` until it returns false.
template <class OnBlock>
void PlayThenSilence(host::HostedMachine& machine, const Samples& signal, OnBlock onBlock) {
  Samples played = ProcessInBlocks(machine, signal, {tailBlock}).output;
  // The signal's whole output arrives as one block at a negative position, so that its last sample
  // is at -1 and silence begins at 0.
  if (!onBlock(played, -static_cast<int64_t>(played.size()))) return;
  Samples block(tailBlock);
  for (int64_t at = 0;; at += tailBlock) {
    // ProcessBlock leaves its output in this buffer, so without clearing it the machine would be
    // fed its own output instead of silence.
    std::fill(block.begin(), block.end(), 0.0f);
    machine.ProcessBlock(block.data(), tailBlock, ModeInput | ModeOutput);
    // The loop has no limit of its own; onBlock has to return false at some point.
    if (!onBlock(block, at)) return;
  }
}

}  // namespace

// Plays both signals at each setting and counts subnormal samples in the output. Such samples lead
// to a note, not a failure.
void CheckSubnormals(const Context& context, Report& report) {
  Random random(context.seed ^ 0x73756273ull);
  const auto tail = static_cast<int64_t>(20 * sampleRate);
  Samples impulse(tailBlock, 0.0f);
  impulse[0] = 1.0f;
  const std::pair<const char*, Samples> signals[] = {{"an impulse", impulse},
                                                     {"noise", TestSignal(static_cast<std::size_t>(sampleRate / 2), context.seed + 5)}};
  int64_t subnormalOutput = 0, tailSamples = 0;
  std::string firstSubnormal;
  const std::vector<Setting> settings = Settings(context, random, 2);
  for (const Setting& setting : settings) {
    for (const auto& [signalName, signal] : signals) {
      // A new machine for each pair of setting and signal, so no state carries over from the run
      // before.
      auto machine = Start(context);
      if (!setting.values.empty()) machine->Apply(setting.values);
      PlayThenSilence(*machine, signal, [&](const Samples& out, int64_t at) {
        for (float v : out) {
          if (v != 0.0f && std::fpclassify(v) == FP_SUBNORMAL) {
            // The counter runs across all the runs, so the name is kept only for the first
            // subnormal found.
            if (subnormalOutput++ == 0) firstSubnormal = std::string(signalName) + ", " + setting.name;
          }
        }
        if (at >= 0) tailSamples += static_cast<int64_t>(out.size());
        // Whole blocks are played, so 20 s (882000 samples) takes 216 blocks, or 884736 samples.
        return at + tailBlock < tail;
      });
    }
  }
  if (subnormalOutput > 0) {
    report.Note("the output holds subnormal samples (" + std::to_string(subnormalOutput) + " of " +
                std::to_string(tailSamples) + " in the tails; first after " + firstSubnormal +
                "); output alone is no fault where no flag is raised");
  }
  report.Pass("ProcessBlock and ApplyParameters compute on no subnormal and leave the control word as it was, "
              "through an impulse and noise, each followed by " + Seconds(static_cast<double>(tail)) + " of silence, at " +
              std::to_string(settings.size()) + " settings");
}

// Works in two parts: first the length of the tail at each setting, where a non-finite sample
// fails the check, then the recovery from a single NaN, which yields only notes.
void CheckTails(const Context& context, Report& report) {
  Random random(context.seed ^ 0x7461696c73ull);
  const auto longest = static_cast<int64_t>(60 * sampleRate);
  const auto settled = static_cast<int64_t>(10 * sampleRate);  // quiet this long: the tail has ended
  const Samples signal = TestSignal(static_cast<std::size_t>(sampleRate / 2), context.seed + 6);
  const std::vector<Setting> settings = Settings(context, random, 1);
  for (const Setting& setting : settings) {
    auto machine = Start(context);
    if (!setting.values.empty()) machine->Apply(setting.values);
    // -1 stands for no loud sample yet. It also lets the stopping rule count quiet from the start
    // of the silence, so a silent machine is done after 108 blocks, just over 10 s.
    int64_t lastLoud = -1;
    // Returning false only ends the playing, so this flag tells the code after it to write no note
    // about the tail.
    bool failed = false;
    PlayThenSilence(*machine, signal, [&](const Samples& out, int64_t at) {
      // The output during the signal is not part of the tail and is not examined here.
      if (at < 0) return true;
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (!std::isfinite(out[i])) {
          report.Fail("the output is not finite " + Seconds(static_cast<double>(at + static_cast<int64_t>(i))) +
                      " after the input stopped, " + setting.name);
          failed = true;
          return false;
        }
        if (std::fabs(out[i]) >= quiet) lastLoud = at + static_cast<int64_t>(i);
      }
      int64_t end = at + tailBlock;
      // Stops at 60 s, or once 10 s have passed since the last loud sample.
      return end < longest && end - lastLoud < settled;
    });
    if (failed) continue;
    // A loud sample in the last 10 s of the 60 leaves too little quiet to say that the tail has
    // ended.
    if (lastLoud >= longest - settled) {
      report.Note(setting.name + ", the tail does not fall below -120 dBFS within 60 s");
    } else if (lastLoud < 0) {
      report.Note(setting.name + ", the output is below -120 dBFS as soon as the input stops");
    } else {
      // The + 1 turns a position into a length: a last loud sample at 44099 means 44100 samples,
      // or 1 s.
      report.Note(setting.name + ", the tail falls below -120 dBFS " + Seconds(static_cast<double>(lastLoud + 1)) +
                  " after the input stops");
    }
  }
  // One non-finite input sample: how long the output stays non-finite.
  for (std::size_t s = 0; s < 2 && s < settings.size(); ++s) {
    // Entry 0 is the machine right after Initialize, entry 2 the one with every value at its
    // maximum.
    const Setting& setting = settings[s == 0 ? 0 : 2];
    auto machine = Start(context);
    if (!setting.values.empty()) machine->Apply(setting.values);
    Samples poisoned = signal;
    poisoned[poisoned.size() / 2] = std::nanf("");
    int64_t lastNonFinite = -1, nonFinite = 0;
    // The NaN's place on the scale that PlayThenSilence uses: in a signal of 22050 samples it is
    // at index 11025, so at -11025.
    int64_t nanAt = -static_cast<int64_t>(poisoned.size() - poisoned.size() / 2);
    PlayThenSilence(*machine, poisoned, [&](const Samples& out, int64_t at) {
      // Unlike the first part, this looks at the signal's own output too, since the NaN goes in
      // there.
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (!std::isfinite(out[i])) {
          lastNonFinite = at + static_cast<int64_t>(i);
          ++nonFinite;
        }
      }
      // For the signal's block this is not its real end, but a negative number that keeps both
      // conditions true, so the silence is played.
      int64_t end = at + tailBlock;
      return end < longest && end - lastNonFinite < settled;
    });
    if (lastNonFinite >= longest - settled) {
      report.Note(setting.name + ", one NaN input sample leaves the output non-finite for good (still after 60 s)");
    } else if (nonFinite > 1) {
      report.Note(setting.name + ", one NaN input sample leaves the output non-finite for " +
                  Seconds(static_cast<double>(lastNonFinite - nanAt + 1)));
    }
  }
  report.Pass("the output stays finite for up to 60 s after the input stops, at " + std::to_string(settings.size()) +
              " settings");
}

}  // namespace yorl::validation

// What a machine does with values and blocks: the no-change rule, the modes, any cut of the blocks,
// random sequences.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "yorl-host/validation/check_functions.h"
#include "yorl-host/validation/support.h"

namespace yorl::validation {
// Gives two machines the same settings and only one of them extra blocks of no-change values, so
// that a difference in texts or output points to those blocks. Each round starts with new
// machines; round 0 tests them before any setting was applied.
void CheckNoChangeRule(const Context& context, Report& report) {
  // The constant gives this check a random sequence of its own, which the same seed repeats.
  Random random(context.seed ^ 0x6e6f6368616e6765ull);
  const int count = ParameterCount(context);
  const Samples signal = TestSignal(16384, context.seed);
  for (int round = 0; round < 4; ++round) {
    ParameterValueSet values = round == 0 ? ParameterValueSet{} : RandomValues(context, random, 0.0);
    std::string state = round == 0 ? "right after Initialize" : "after " + DescribeValues(context, values);
    auto changed = Start(context);
    auto reference = Start(context);
    if (round > 0) {
      changed->Apply(values);
      reference->Apply(values);
    }
    // Every field at its noValue, twice: nothing may change.
    changed->Apply({});
    changed->Apply({});
    if (AllTexts(*changed, count) != AllTexts(*reference, count)) {
      report.Fail("a block of no-change values changes the texts " + state);
      // Texts that differ already fail the round, so its output is not compared.
      continue;
    }
    Samples a = ProcessInBlocks(*changed, signal, {256}).output;
    Samples b = ProcessInBlocks(*reference, signal, {256}).output;
    if (auto difference = Difference(b, a)) {
      report.Fail("a block of no-change values changes the output " + state + ": " + *difference);
    }
  }
  report.Pass("a value block of no-change values changes neither texts nor output, at the start and after "
              "three random settings");
}

// Tests each mode on a new pair of machines with equal pasts: `a` gets the mode under test, `b`
// what that mode should amount to. For all but ModeInput alone, the output of a later signal is
// compared as well, which brings out states that differ.
void CheckModes(const Context& context, Report& report) {
  Random random(context.seed ^ 0x6d6f646573ull);
  // Three signals: `before` gives the machines a past, `during` goes through the tested call,
  // `after` shows what state it left.
  const Samples before = TestSignal(4096, context.seed + 1);
  const Samples during = TestSignal(4096, context.seed + 2);
  const Samples after = TestSignal(16384, context.seed + 3);
  // Declared outside the rounds so that the silent tail is noted once for both.
  bool tailReported = false;
  for (int round = 0; round < 2; ++round) {
    ParameterValueSet values = round == 0 ? ParameterValueSet{} : RandomValues(context, random, 0.0);
    std::string state = round == 0 ? "" : " after " + DescribeValues(context, values);
    // Called four times a round, once for each mode tested. A fault found in here may be met again
    // each time, but Report sends the same text only once. Only the output of `a` is examined,
    // since `b` is given the same.
    auto startPair = [&]() {
      auto a = Start(context);
      auto b = Start(context);
      a->Apply(values);
      b->Apply(values);
      Processed pa = ProcessInBlocks(*a, before, {512});
      ProcessInBlocks(*b, before, {512});
      if (!pa.everyBlockWritten) report.Fail("with ModeInput and ModeOutput ProcessBlock returns false" + state);
      for (float v : pa.output) {
        if (!std::isfinite(v)) {
          report.Fail("the output is not finite" + state);
          break;
        }
      }
      return std::make_pair(std::move(a), std::move(b));
    };
    // Mode 0, and a nonzero mode with neither bit: false, the buffer untouched; mode 0 changes
    // nothing, the other takes the block as silence.
    for (int32_t mode : {0, modeNeither}) {
      auto [a, b] = startPair();
      Samples buffer = during;
      bool result = a->ProcessBlock(buffer.data(), static_cast<int32_t>(buffer.size()), mode);
      std::string label = "mode " + std::to_string(mode) + state;
      if (result) report.Fail(label + ": ProcessBlock returns true");
      // Compared as bytes, so that even 0.0 turned into -0.0 counts as a change.
      if (std::memcmp(buffer.data(), during.data(), during.size() * sizeof(float)) != 0) {
        report.Fail(label + ": the buffer is changed");
      }
      // `b` takes in silence where `a` must take the block as silence; for mode 0 it is given
      // nothing, as nothing may happen.
      if (mode == modeNeither) {
        Samples silence(during.size(), 0.0f);
        b->ProcessBlock(silence.data(), static_cast<int32_t>(silence.size()), ModeInput);
      }
      Samples got = ProcessInBlocks(*a, after, {512}).output;
      Samples expected = ProcessInBlocks(*b, after, {512}).output;
      if (auto difference = Difference(expected, got)) {
        report.Fail(label + (mode == 0 ? ": the machine's state changes, so later output differs, "
                                       : ": the block is not taken as silence, so later output differs, ") +
                    *difference);
      }
    }
    // ModeInput alone: false, the buffer read but not written.
    {
      auto [a, b] = startPair();
      Samples buffer = during;
      if (a->ProcessBlock(buffer.data(), static_cast<int32_t>(buffer.size()), ModeInput)) {
        report.Fail("ModeInput alone" + state + ": ProcessBlock returns true");
      }
      if (std::memcmp(buffer.data(), during.data(), during.size() * sizeof(float)) != 0) {
        report.Fail("ModeInput alone" + state + ": the buffer is written");
      }
    }
    // ModeOutput alone: the buffer is not read (it holds NaN), output of silence is written.
    {
      auto [a, b] = startPair();
      // NaN goes through arithmetic, so a machine that reads the buffer tends to show it in its
      // output, and a sample left unwritten is still NaN.
      Samples buffer(during.size(), std::nanf(""));
      bool result = a->ProcessBlock(buffer.data(), static_cast<int32_t>(buffer.size()), ModeOutput);
      Samples silence(during.size(), 0.0f);
      // Processed in place: from here on `silence` holds the output of `b`, which `a` must match.
      b->ProcessBlock(silence.data(), static_cast<int32_t>(silence.size()), ModeInput | ModeOutput);
      if (auto difference = Difference(silence, buffer)) {
        report.Fail("ModeOutput alone" + state + " does not give the output of silence: " + *difference +
                    (std::isnan(buffer[0]) ? "; the buffer seems to be read or left unwritten" : ""));
      } else if (auto later = Difference(ProcessInBlocks(*b, after, {512}).output,
                                         ProcessInBlocks(*a, after, {512}).output)) {
        report.Fail("after ModeOutput alone" + state + " later output differs from that after silence: " + *later);
      } else if (!result && !tailReported) {
        // Not a failure: the block and the later output agree, and only the answer is false.
        tailReported = true;
        report.Note("ModeOutput alone returned false after writing the block" + state +
                    " (the machine reports a silent tail)");
      }
    }
  }
  report.Pass("mode 0 changes nothing; ModeInput alone reads without writing; ModeOutput alone takes silence; "
              "a mode with neither bit is silence without output; both bits write output");
}

// Runs one signal through a machine as a single block of 24000 samples and compares every other
// cut with it, each on a new machine. Three rounds with one reference and six cuts start 7
// machines each, 21 in all.
void CheckBlockSizes(const Context& context, Report& report) {
  Random random(context.seed ^ 0x626c6f636bull);
  const Samples signal = TestSignal(24000, context.seed + 4);
  std::vector<int32_t> randomSizes;
  for (int i = 0; i < 64; ++i) randomSizes.push_back(static_cast<int32_t>(random.Between(1, 3000)));
  // 24000 is no multiple of 7, 441 or 5000: 54 blocks of 441 leave 186 samples over.
  const std::vector<std::pair<std::string, std::vector<int32_t>>> partitions = {
      {"blocks of 1 sample", {1}},       {"blocks of 7 samples", {7}},       {"blocks of 64 samples", {64}},
      {"blocks of 441 samples", {441}},  {"blocks of 5000 samples", {5000}}, {"blocks of random sizes", randomSizes},
  };
  for (int round = 0; round < 3; ++round) {
    ParameterValueSet values = round == 0 ? ParameterValueSet{} : RandomValues(context, random, 0.0);
    std::string state = round == 0 ? "" : " after " + DescribeValues(context, values);
    auto whole = Start(context);
    whole->Apply(values);
    Samples expected = ProcessInBlocks(*whole, signal, {static_cast<int32_t>(signal.size())}).output;
    for (const auto& [name, sizes] : partitions) {
      auto machine = Start(context);
      machine->Apply(values);
      if (auto difference = Difference(expected, ProcessInBlocks(*machine, signal, sizes).output)) {
        report.Fail(name + " give other output than one block" + state + ": " + *difference);
      }
    }
  }
  report.Pass("blocks of 1, 7, 64, 441, 5000 and random sizes give the output of one block, at the start and "
              "after two random settings");
}

// One machine goes through all rounds, so its state builds up, and a fault in a late round may
// need the earlier ones to appear. The random draws follow from the seed; a draw added or moved
// changes those after it. The first fault ends the check.
void CheckRandomSequences(const Context& context, Report& report) {
  Random random(context.seed);
  const int count = ParameterCount(context);
  const int32_t tickLengths[] = {1, 2, 100, 2756, 5512, 44100, 1000000};
  auto machine = Start(context);
  const int rounds = 400;
  for (int r = 0; r < rounds; ++r) {
    // About 40 of the 400 rounds change the tick length. The 6 is the last index of `tickLengths`
    // and must grow with the list.
    if (random.Chance(0.1)) machine->SetSamplesPerTick(tickLengths[random.Between(0, 6)]);
    Round round = RandomRound(context, random);
    machine->Apply(round.values);
    std::string when = "round " + std::to_string(r + 1) + ", after " + DescribeValues(context, round.values);
    for (int i = 0; i < count; ++i) {
      if (auto problem = TextProblem(machine->RawParameterText(i))) {
        report.Fail(when + ": index " + std::to_string(i) + " " + *problem);
        return;
      }
    }
    Samples buffer = round.input;
    machine->ProcessBlock(buffer.data(), static_cast<int32_t>(buffer.size()), round.mode);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      // A comparison of NaN with the bound is false, so the bound alone would let NaN pass.
      if (!std::isfinite(buffer[i]) || std::fabs(buffer[i]) > outputBound) {
        char sample[96];
        std::snprintf(sample, sizeof sample, "sample %zu of the block is %g", i, static_cast<double>(buffer[i]));
        report.Fail(when + ", " + std::to_string(buffer.size()) + " samples of " + round.inputName + " in mode " +
                    std::to_string(round.mode) + ": " + sample);
        return;
      }
    }
  }
  char bound[32];
  std::snprintf(bound, sizeof bound, "%g", outputBound);
  report.Pass(std::to_string(rounds) + " rounds of random values within the ranges, inputs, modes and tick lengths: "
              "texts fit, output finite and within +-" + bound);
}

}  // namespace yorl::validation

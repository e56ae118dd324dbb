/*
 * Puts one loaded plugin through a series of checks and writes each finding as a line to a file
 * descriptor. Every check takes the same Context and a Report: it sends failures and notes as it
 * goes and offers a summary at its end, which goes out only when nothing failed. Behaviour is
 * mostly judged by comparison: two machines get the same settings and the same input, one of them
 * also gets the treatment under test, and their outputs must agree. Input and settings come from
 * generators seeded from the Context, so a run can be repeated exactly. Storage is counted by a
 * probe that is armed just around the calls being measured.
 */
#include "cli/validate_checks.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/command_line.h"
#include "cli/parameter_settings.h"
#include "cli/plugin_loading.h"
#include "host/allocation_probe.h"

namespace yorl::cli::validation {
namespace {

namespace probe = host::allocation_probe;

constexpr int maximumFailuresShown = 8;
constexpr double outputBound = 1e12;  // far beyond any sound, well within float range
constexpr int32_t modeNeither = 4;    // nonzero, with neither mode bit

// Reproducible pseudo-random numbers (SplitMix64).
class Random {
 public:
  // Equal seeds give equal sequences. Each check owns its generator, and all but one of those that
  // draw settings mix a constant of their own into the context's seed, so an extra draw in one
  // check does not shift the numbers of another.
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The state only steps by a constant, wrapping modulo 2^64, and the lines below do the mixing.
    // That is why neighbouring seeds such as seed + 1 and seed + 2, and a seed of 0, still give
    // unrelated numbers.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int64_t Between(int64_t low, int64_t high) {
    // The remainder lies in 0 to high - low, so Between(1, 700) adds 0 to 699 to 1. `high` must
    // not be below `low`: a span of 0 would be a division by zero.
    return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  // The upper 53 bits over 2^53: a double holds each such value exactly, and the result lies in
  // [0, 1), never 1 itself. Hence Chance(0) is never true and Chance(1) is always true.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  bool Chance(double p) { return Unit() < p; }

 private:
  uint64_t state_;
};

using Samples = std::vector<float>;

// Gives the caller a machine of its own with Initialize already done. A missing machine becomes an
// exception, so callers use the result without testing for null.
std::unique_ptr<host::HostedMachine> Start(const Context& context) {
  auto machine = host::HostedMachine::Create(context.library, context.samplesPerTick);
  if (!machine) throw CliError("CreateMachine gave no machine");
  machine->Initialize();
  return machine;
}

int ParameterCount(const Context& context) { return static_cast<int>(context.library.fields().size()); }

// Values within the declared ranges, the ends of the ranges more often than chance gives them;
// a field is left at no change with probability `unchangedChance`.
ParameterValueSet RandomValues(const Context& context, Random& random, double unchangedChance) {
  ParameterValueSet values;
  for (const host::ParameterField& f : context.library.fields()) {
    const ParameterDescriptor& p = *f.descriptor;
    // One draw picks the case. With unchangedChance 0.3, u below 0.3 leaves the field alone, up to
    // 0.37 gives the minimum, up to 0.44 the maximum, and the remaining 0.56 a value from the
    // whole range.
    double u = random.Unit();
    if (u < unchangedChance) {
      values.push_back(std::nullopt);
    } else if (u < unchangedChance + 0.07) {
      values.push_back(static_cast<uint32_t>(p.minValue));
    } else if (u < unchangedChance + 0.14) {
      values.push_back(static_cast<uint32_t>(p.maxValue));
    } else {
      // Only this case draws a second number, so how far the generator moves depends on the values
      // drawn; the sequence still repeats for the same seed and the same descriptor.
      values.push_back(static_cast<uint32_t>(random.Between(p.minValue, p.maxValue)));
    }
  }
  return values;
}

// The member pointer selects which descriptor entry is taken: &ParameterDescriptor::maxValue gives
// a set in which every parameter stands at its own maximum.
ParameterValueSet EveryValue(const Context& context, int32_t ParameterDescriptor::*field) {
  ParameterValueSet values;
  for (const host::ParameterField& f : context.library.fields()) values.push_back(static_cast<uint32_t>(f.descriptor->*field));
  return values;
}

// Goes by the plugin's parameters, not by the set's length: a set that is too short, or empty,
// shows "-" for what it lacks, just as for a field left at no change.
std::string DescribeValues(const Context& context, const ParameterValueSet& values) {
  std::string text;
  for (int i = 0; i < ParameterCount(context); ++i) {
    text += (i == 0 ? "" : ", ") + PluginText(context.library.fields()[i].descriptor->name) + " " +
            (i < static_cast<int>(values.size()) && values[i] ? std::to_string(*values[i]) : "-");
  }
  return text.empty() ? "no parameters" : text;
}

// An impulse, then noise with a few louder clicks: something every machine reacts to.
Samples TestSignal(std::size_t length, uint64_t seed) {
  // The generator is local, so the same length and seed always give the same signal, and two
  // machines can be fed identical input.
  Random random(seed);
  Samples signal(length);
  for (std::size_t i = 0; i < length; ++i) {
    signal[i] = static_cast<float>(random.Unit() - 0.5);
    // The noise stays within half of full scale, so a 0.9 stands out of it. In 16384 samples the
    // clicks fall at 997, 1994 and so on up to 15952; the one at 0 is replaced by the impulse
    // below.
    if (i % 997 == 0) signal[i] = 0.9f;
  }
  if (length > 0) signal[0] = 1.0f;
  return signal;
}

// Processes `signal` in blocks of the given sizes (repeated), with both mode bits; the buffer as
// the machine leaves it, and whether every call said it wrote output.
struct Processed {
  Samples output;
  // One call that returns false is enough to clear this for the whole run.
  bool everyBlockWritten = true;
};
// `signal` is taken by value because the machine overwrites it in place; the caller's copy stays
// intact for the next machine. `sizes` must not be empty and its entries must be positive, or the
// loop could not move on.
Processed ProcessInBlocks(host::HostedMachine& machine, Samples signal, const std::vector<int32_t>& sizes) {
  Processed result;
  std::size_t done = 0;
  for (std::size_t b = 0; done < signal.size(); ++b) {
    // The sizes repeat and the last block is cut to what is left: 5000 samples with sizes 3000 and
    // 1000 run as 3000, 1000, 1000.
    auto count = static_cast<int32_t>(std::min<std::size_t>(sizes[b % sizes.size()], signal.size() - done));
    if (!machine.ProcessBlock(signal.data() + done, count, ModeInput | ModeOutput)) result.everyBlockWritten = false;
    done += static_cast<std::size_t>(count);
  }
  result.output = std::move(signal);
  return result;
}

// The first sample at which two outputs differ beyond rounding, as a sentence, or nothing.
std::optional<std::string> Difference(const Samples& expected, const Samples& got) {
  // Comparing the bytes first settles the common case of identical outputs at once, and counts the
  // same NaN at the same place as equal.
  if (expected.size() == got.size() && std::memcmp(expected.data(), got.data(), expected.size() * sizeof(float)) == 0) {
    return std::nullopt;
  }
  // The tolerance grows with the loudest expected sample but never falls below that for full
  // scale: a peak of 0.1 allows 1e-6, a peak of 4 allows 4e-6. Infinities and NaN are left out, or
  // they would make the tolerance useless.
  double peak = 1.0;
  for (float v : expected) {
    if (std::isfinite(v)) peak = std::fmax(peak, std::fabs(v));
  }
  // Only the common length is compared, so a difference in length alone goes unreported; the
  // callers pass outputs of equal length.
  for (std::size_t i = 0; i < expected.size() && i < got.size(); ++i) {
    float a = expected[i], b = got[i];
    // Equal bits let matching NaN and infinities pass, for which the subtraction would give NaN.
    // Otherwise both samples must be finite, so a NaN on one side alone always counts as a
    // difference.
    bool same = std::memcmp(&a, &b, sizeof a) == 0 ||
                (std::isfinite(a) && std::isfinite(b) && std::fabs(static_cast<double>(a) - b) <= 1e-6 * peak);
    if (!same) {
      char text[160];
      // Nine significant digits tell any two different floats apart, so the two numbers printed
      // never look alike.
      std::snprintf(text, sizeof text, "first at sample %zu (%.9g instead of %.9g)", i, static_cast<double>(b),
                    static_cast<double>(a));
      return std::string(text);
    }
  }
  return std::nullopt;
}

// What is wrong with a text that `ParameterText` returned for an index in range, or nothing.
std::optional<std::string> TextProblem(const char* text) {
  if (text == nullptr) return "gave null";
  // The bounded length never looks beyond valueText, even when the machine forgot the ending zero.
  // At most 15 characters fit; an empty text is accepted.
  std::size_t length = strnlen(text, ValueTextSize);
  if (length == ValueTextSize) return "gave a text not ended within the 16 bytes of valueText";
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Quoting the text is possible here because the test above has already found its end.
    if (c < 0x20 || c >= 0x7f) return "gave " + Quoted(text) + ", which holds characters outside printable ASCII";
  }
  return std::nullopt;
}

// A descriptor text: present, ended, printable.
void CheckText(Report& report, const std::string& what, const char* text, bool lineBreaksAllowed = false) {
  if (text == nullptr) {
    report.Fail(what + " is null");
    return;
  }
  // Texts of up to 1023 characters pass. The limit also bounds the search for the end, and the
  // loop below then stays within what was searched.
  std::size_t length = strnlen(text, 1024);
  if (length == 0) report.Fail(what + " is empty");
  if (length == 1024) report.Fail(what + " is not ended within 1024 characters");
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !(lineBreaksAllowed && c == '\n')) || c >= 0x7f) {
      report.Fail(what + " holds characters outside printable ASCII");
      // One finding per text is enough; without the return every bad character would be looked at
      // and reported again.
      return;
    }
  }
}

// As a signed 64-bit number the limit compares correctly with the descriptor's signed entries,
// negative ones included.
int64_t FieldLimit(const host::ParameterField& field) { return field.largestRaw(); }

// Reads only what the library declares and creates no machine. A broken entry does not end the
// check, so one run shows the faults of all parameters.
void CheckDescriptor(const Context& context, Report& report) {
  host::PluginLibrary& library = context.library;
  const MachineDescriptor& d = library.descriptor();
  if (!library.GetInfoGivesSameDescriptor()) report.Fail("GetInfo returned another descriptor on its second call");
  CheckText(report, "name", d.name);
  CheckText(report, "shortName", d.shortName);
  CheckText(report, "author", d.author);
  if (d.interfaceVersion != MachineInterfaceVersion) {
    report.Fail("interfaceVersion is " + std::to_string(d.interfaceVersion) + "; this interface is " +
                std::to_string(MachineInterfaceVersion));
  }
  // A note, not a failure: it does not hold back the summary.
  if (d.kind != MachineKindEffect) report.Note("kind is " + std::to_string(d.kind) + ", not 2 (an effect)");
  if (d.extraCount < 0 || (d.extraCount > 0 && d.extraList == nullptr)) {
    report.Fail("extraCount is " + std::to_string(d.extraCount) + " but extraList does not match it");
  }
  // The commands text is optional, so null is accepted here, unlike for the names. It is the one
  // text that may hold line breaks, which separate the commands.
  if (d.commands != nullptr) CheckText(report, "the commands text", d.commands, true);
  for (int i = 0; i < ParameterCount(context); ++i) {
    const host::ParameterField& field = library.fields()[i];
    const ParameterDescriptor& p = *field.descriptor;
    std::string label = "parameter " + std::to_string(i);
    CheckText(report, label + " name", p.name);
    CheckText(report, label + " description", p.description);
    // The name joins the label only after its own check and only when there is one, so the
    // messages on type and range can quote it.
    if (p.name != nullptr) label += " " + Quoted(PluginText(p.name));
    if (p.type != ParameterTypeByte && p.type != ParameterTypeWord) {
      report.Fail(label + " has type " + std::to_string(p.type) + "; only 2 (one byte) and 3 (two bytes) exist");
      // Without a known type there is no field width to hold the ranges against, so the rest of
      // this parameter's tests is skipped.
      continue;
    }
    std::string range = "min " + std::to_string(p.minValue) + ", default " + std::to_string(p.defaultValue) +
                         ", max " + std::to_string(p.maxValue) + ", no change " + std::to_string(p.noValue);
    if (p.minValue < 0) report.Fail(label + ": minValue below 0 in an unsigned field (" + range + ")");
    // The last comparison is strict because a maximum equal to noValue could never be set: with
    // both at 255, writing 255 would mean no change. Minimum 0, default 64, maximum 127 and no
    // change 255 pass.
    if (!(p.minValue <= p.defaultValue && p.defaultValue <= p.maxValue && p.maxValue < p.noValue)) {
      report.Fail(label + ": not minValue <= defaultValue <= maxValue < noValue (" + range + ")");
    }
    if (p.noValue > FieldLimit(field) || p.maxValue > FieldLimit(field)) {
      report.Fail(label + ": values beyond " + std::to_string(FieldLimit(field)) + " do not fit its " +
                  std::to_string(field.width) + "-byte field (" + range + ")");
    }
    // Looking only at earlier parameters reports each pair once, at the later of the two.
    for (int j = 0; j < i; ++j) {
      const char* other = library.fields()[j].descriptor->name;
      if (p.name != nullptr && other != nullptr && std::strcmp(p.name, other) == 0) {
        report.Note(label + " has the name of parameter " + std::to_string(j) + "; render --set cannot tell them apart");
      }
    }
  }
  report.Pass(std::to_string(ParameterCount(context)) + " parameter" + (ParameterCount(context) == 1 ? "" : "s") +
              " in a value block of " + std::to_string(library.valueBlockSize()) +
              " bytes; names, types, ranges and texts are sound");
}

// Creates and destroys a machine around `between` with the probe armed; the blocks not given back.
struct LifeCounts {
  // True when CreateMachine gave a machine, even though that machine has been destroyed by the
  // time the counts are returned.
  bool created;
  // Counts the attempts, refused ones included.
  long allocations;
  // Blocks obtained less blocks given back; always 0 when nothing is counted.
  long leaked;
};
// A negative refuseFrom refuses nothing; otherwise the allocation with that number, counted from
// 0, and those after it fail. `between` runs only if a machine was created.
template <class Between>
LifeCounts CountedLife(const Context& context, bool counting, long refuseFrom, Between between) {
  if (counting) probe::Arm(refuseFrom);
  std::unique_ptr<host::HostedMachine> machine;
  try {
    machine = host::HostedMachine::Create(context.library, context.samplesPerTick);
    if (machine) {
      between(*machine);
      // Destroyed by hand while the probe is still armed. Left to the unique_ptr, the releases
      // would come after Disarm and every block would look leaked.
      machine->Destroy();
    }
  } catch (...) {
    // The probe must not stay armed when an exception leaves, or it would go on counting, and
    // perhaps refusing, the storage of unrelated code.
    if (counting) probe::Disarm();
    throw;
  }
  probe::Counts counts = counting ? probe::Disarm() : probe::Counts{0, 0};
  // Refused attempts never yielded a block, so they must not count as leaked. With refuseFrom 1
  // and two attempts, min(2, 1) = 1 block was obtained, and one release brings the balance to 0.
  long succeeded = refuseFrom < 0 ? counts.allocations : std::min(counts.allocations, refuseFrom);
  return {machine != nullptr, counts.allocations, succeeded - counts.releases};
}

void CheckLifecycle(const Context& context, Report& report) {
  // This reason stands when Available says no, because Attach is then not called; when Attach
  // itself fails, it can put its own reason here.
  std::string why = "this build has no allocation probe";
  bool counting = probe::Available(context.library) && probe::Attach(context.library, &why);

  // Three lives in a row, so that storage which goes missing only from the second machine on is
  // noticed too. The first leak ends the loop.
  for (int i = 0; i < 3; ++i) {
    LifeCounts life = CountedLife(context, counting, -1, [](host::HostedMachine&) {});
    if (!life.created) {
      report.Fail("CreateMachine gave no machine");
      return;
    }
    if (life.leaked != 0) {
      report.Fail("a machine destroyed before Initialize leaks " + std::to_string(life.leaked) + " block(s) of storage");
      break;
    }
  }
  LifeCounts used = CountedLife(context, counting, -1, [](host::HostedMachine& machine) { machine.Initialize(); });
  if (used.leaked != 0) {
    report.Fail("an initialised machine leaks " + std::to_string(used.leaked) + " block(s) of storage when destroyed");
  }
  // Without the probe all counts are 0, so the lives above can only show that nothing crashes, and
  // the summary must not claim more.
  if (!counting) {
    report.Pass("destroyed before and after Initialize without crashing (storage is not counted: " + why + ")");
    return;
  }
  // Refuse the first allocation, then the second, and so on, until CreateMachine needs no more.
  for (long refuse = 0; refuse < 8; ++refuse) {
    LifeCounts life = CountedLife(context, true, refuse, [](host::HostedMachine&) {});
    if (life.allocations <= refuse) break;
    // Only with no storage at all must there be no machine. When a later allocation fails, either
    // outcome is accepted as long as nothing leaks.
    if (refuse == 0 && life.created) report.Fail("CreateMachine gave a machine although no storage could be had");
    if (life.leaked != 0) {
      report.Fail("when allocation " + std::to_string(refuse + 1) + " of CreateMachine fails, " +
                  std::to_string(life.leaked) + " block(s) of storage leak");
    }
  }
  report.Pass("destroyed before and after Initialize without leaking; without storage CreateMachine gives null and "
              "leaks nothing");
}

void CheckDefaultOperations(const Context& context, Report& report) {
  auto machine = Start(context);
  struct Answer {
    const char* name;
    long got;
    long expected;
  };
  using Hook = host::HostHook;
  // These hooks are called for their side effects alone: what they return is ignored, and the
  // check is that the machine survives the call.
  for (Hook hook : {Hook::HookB, Hook::HookC, Hook::HookD, Hook::HookE, Hook::HookF, Hook::HookH, Hook::HookI,
                    Hook::HookL}) {
    machine->CallHostHook(hook, {0, 0, 0, 0});
  }
  const Answer answers[] = {
      {"HostHookA", static_cast<long>(machine->CallHostHook(Hook::HookA, {0, 0, 0, 0})), 0},
      {"HostHookG", static_cast<long>(machine->CallHostHook(Hook::HookG, {0, 0, 0, 0})), 0},
      {"HostHookJ", static_cast<long>(machine->CallHostHook(Hook::HookJ, {0, 0, 0, 0})), 0},
      {"HostHookK", static_cast<long>(machine->CallHostHook(Hook::HookK, {0, 0, 0, 0})), 0},
      {"HostHookM", static_cast<long>(machine->CallHostHook(Hook::HookM, {0, 0, 0, 0})), -1},
  };
  for (const Answer& a : answers) {
    if (a.got != a.expected) {
      report.Fail(std::string(a.name) + " answers " + std::to_string(a.got) + ", not the default " +
                  std::to_string(a.expected));
    }
  }
  std::string commands;
  const char* names = context.library.descriptor().commands;
  int commandCount = 0;
  if (names != nullptr) {
    std::string all(names, strnlen(names, 1024));
    // Counts lines, whether or not the last one is ended: two names give 2 with or without a final
    // line break, and an empty text gives 0.
    commandCount = static_cast<int>(std::count(all.begin(), all.end(), '\n')) + (all.empty() || all.back() == '\n' ? 0 : 1);
  }
  // With no command named, command 0 is still run once, to see that the machine copes with it.
  for (int i = 0; i < std::max(commandCount, 1); ++i) {
    // The machine's messages pile up over its life, so only those from this position on belong to
    // the command just run.
    std::size_t before = machine->messages().size();
    machine->RunCommand(i);
    for (std::size_t k = before; k < machine->messages().size(); ++k) {
      if (commandCount == 0) {
        report.Note("RunCommand(0) shows " + Quoted(machine->messages()[k]) + " although no command is named");
      } else {
        // What a command shows is not judged, only passed on in the summary.
        commands += "; command " + std::to_string(i) + " shows " + Quoted(machine->messages()[k], 80);
      }
    }
  }
  report.Pass("the host hooks answer their defaults" + commands);
}

void CheckParameterTexts(const Context& context, Report& report) {
  const int count = ParameterCount(context);
  auto machine = Start(context);
  // Out of range: null, and valueText left as it was.
  for (int32_t index : {-1, count, count + 1, 1000, INT32_MIN, INT32_MAX}) {
    // A valid text is fetched first, and copied, because the pointer leads to the machine's own
    // buffer: comparing the buffer with the copy after the invalid call shows whether that call
    // wrote to it.
    const char* previous = count > 0 ? machine->RawParameterText(0) : nullptr;
    std::string before = previous != nullptr ? std::string(previous, strnlen(previous, ValueTextSize)) : "";
    const char* text = machine->RawParameterText(index);
    std::string name = index == count ? "one past the last" : index == -1 ? "negative" : "out of range";
    if (text != nullptr) {
      report.Fail("index " + std::to_string(index) + " (" + name + ") gives " +
                  Quoted(std::string(text, strnlen(text, ValueTextSize))) + " instead of null");
    } else if (previous != nullptr && std::string(previous, strnlen(previous, ValueTextSize)) != before) {
      report.Fail("index " + std::to_string(index) + " (" + name + ") changes the text of the call before it");
    }
  }
  // In range: a text for every index, in every corner of the ranges, at short and long ticks.
  struct State {
    const char* name;
    ParameterValueSet values;
  };
  // The empty set leaves every field at no change, so the first state shows the texts as
  // Initialize left them.
  const State states[] = {
      {"right after Initialize", {}},
      {"with every value at its minimum", EveryValue(context, &ParameterDescriptor::minValue)},
      {"with every value at its maximum", EveryValue(context, &ParameterDescriptor::maxValue)},
      {"with every value at its default", EveryValue(context, &ParameterDescriptor::defaultValue)},
  };
  for (const State& state : states) {
    // Each state gets a fresh machine, so no setting of an earlier state can lend it a valid text.
    auto m = Start(context);
    m->Apply(state.values);
    for (int32_t samplesPerTick : {context.samplesPerTick, 1, 1000000}) {
      // The tick length changes after the values are in place, so texts that depend on it are
      // asked for again with the same settings.
      m->SetSamplesPerTick(samplesPerTick);
      for (int i = 0; i < count; ++i) {
        if (auto problem = TextProblem(m->RawParameterText(i))) {
          report.Fail("index " + std::to_string(i) + " " + *problem + " " + state.name + ", at " +
                      std::to_string(samplesPerTick) + (samplesPerTick == 1 ? " sample" : " samples") + " per tick");
        }
      }
    }
  }
  // A separate summary, since the general one would speak of indexes 0 to -1.
  if (count == 0) {
    report.Pass("no parameters, and every index gives null");
    return;
  }
  report.Pass("indexes 0 to " + std::to_string(count - 1) + " give texts that fit valueText, at the ends of every " +
              "range and at 1 to 1000000 samples per tick; other indexes give null");
}

// The texts of every parameter, for comparing two machines.
std::vector<std::string> AllTexts(host::HostedMachine& machine, int count) {
  std::vector<std::string> texts;
  // Collected as strings of their own, because a later call may overwrite the machine's buffer. A
  // null is kept as a visible entry, so a text missing on one machine only shows up as a
  // difference.
  for (int i = 0; i < count; ++i) texts.push_back(machine.ParameterText(i).value_or("(null)"));
  return texts;
}

// `changed` and `reference` go through the same steps except for two extra value blocks that set
// nothing. A machine that takes noValue for a real value, or restarts something on each block,
// then parts from its twin.
void CheckNoChangeRule(const Context& context, Report& report) {
  Random random(context.seed ^ 0x6e6f6368616e6765ull);
  const int count = ParameterCount(context);
  const Samples signal = TestSignal(16384, context.seed);
  for (int round = 0; round < 4; ++round) {
    // Round 0 tests the state straight after Initialize. Later rounds use a chance of 0 for no
    // change, so every field really is set.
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
      // When the texts already differ, the output would most likely repeat the same finding, so
      // the round ends here.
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

void CheckModes(const Context& context, Report& report) {
  Random random(context.seed ^ 0x6d6f646573ull);
  const Samples before = TestSignal(4096, context.seed + 1);
  const Samples during = TestSignal(4096, context.seed + 2);
  const Samples after = TestSignal(16384, context.seed + 3);
  bool tailReported = false;
  for (int round = 0; round < 2; ++round) {
    ParameterValueSet values = round == 0 ? ParameterValueSet{} : RandomValues(context, random, 0.0);
    std::string state = round == 0 ? "" : " after " + DescribeValues(context, values);
    // Builds twins with the same settings and the same 4096 samples behind them. `a` then gets the
    // mode under test and `b` the treatment that should be equivalent, so any later difference
    // comes from the mode. The history matters: a machine without anything in its delays could
    // hide a change of state.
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
      if (std::memcmp(buffer.data(), during.data(), during.size() * sizeof(float)) != 0) {
        report.Fail(label + ": the buffer is changed");
      }
      // For mode 0 the twin gets nothing at all, since the call must leave no trace. For the other
      // mode it takes a block of silence of the same length, so both have advanced equally far.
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
      // NaN spreads through arithmetic, so reading the buffer even once tends to show in the
      // output; and a sample never written is still NaN and cannot match the twin's.
      Samples buffer(during.size(), std::nanf(""));
      bool result = a->ProcessBlock(buffer.data(), static_cast<int32_t>(buffer.size()), ModeOutput);
      Samples silence(during.size(), 0.0f);
      // The twin works in place: from here on `silence` holds its output, the expected result.
      b->ProcessBlock(silence.data(), static_cast<int32_t>(silence.size()), ModeInput | ModeOutput);
      if (auto difference = Difference(silence, buffer)) {
        report.Fail("ModeOutput alone" + state + " does not give the output of silence: " + *difference +
                    (std::isnan(buffer[0]) ? "; the buffer seems to be read or left unwritten" : ""));
      } else if (auto later = Difference(ProcessInBlocks(*b, after, {512}).output,
                                         ProcessInBlocks(*a, after, {512}).output)) {
        report.Fail("after ModeOutput alone" + state + " later output differs from that after silence: " + *later);
      } else if (!result && !tailReported) {
        tailReported = true;
        report.Note("ModeOutput alone returned false after writing the block" + state +
                    " (the machine reports a silent tail)");
      }
    }
  }
  report.Pass("mode 0 changes nothing; ModeInput alone reads without writing; ModeOutput alone takes silence; "
              "a mode with neither bit is silence without output; both bits write output");
}

void CheckBlockSizes(const Context& context, Report& report) {
  Random random(context.seed ^ 0x626c6f636bull);
  const Samples signal = TestSignal(24000, context.seed + 4);
  std::vector<int32_t> randomSizes;
  // Drawn once, before the rounds, so the same sizes serve every round and a failure there can be
  // compared between settings.
  for (int i = 0; i < 64; ++i) randomSizes.push_back(static_cast<int32_t>(random.Between(1, 3000)));
  const std::vector<std::pair<std::string, std::vector<int32_t>>> partitions = {
      {"blocks of 1 sample", {1}},       {"blocks of 7 samples", {7}},       {"blocks of 64 samples", {64}},
      {"blocks of 441 samples", {441}},  {"blocks of 5000 samples", {5000}}, {"blocks of random sizes", randomSizes},
  };
  for (int round = 0; round < 3; ++round) {
    ParameterValueSet values = round == 0 ? ParameterValueSet{} : RandomValues(context, random, 0.0);
    std::string state = round == 0 ? "" : " after " + DescribeValues(context, values);
    auto whole = Start(context);
    whole->Apply(values);
    // The whole signal in one call is the measure for all partitions below.
    Samples expected = ProcessInBlocks(*whole, signal, {static_cast<int32_t>(signal.size())}).output;
    for (const auto& [name, sizes] : partitions) {
      // A new machine for every partition, so that each starts from the same state as `whole`. The
      // ends are uneven on purpose of the test: 24000 samples in blocks of 7 are 3428 full blocks
      // and one of 4.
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

// One round of a random sequence: values, then a block of some input in some mode.
struct Round {
  ParameterValueSet values;
  Samples input;
  const char* inputName;
  int32_t mode;
};

Round RandomRound(const Context& context, Random& random) {
  // Braces evaluate from left to right, so the values are always drawn before the length; the
  // sequence for a seed depends on this order.
  Round round{RandomValues(context, random, 0.3), Samples(static_cast<std::size_t>(random.Between(1, 700))), "", 0};
  double kind = random.Unit();
  double level = random.Chance(0.5) ? 1.0 : -1.0;
  auto period = static_cast<std::size_t>(random.Between(2, 400));
  for (std::size_t i = 0; i < round.input.size(); ++i) {
    // Half of the rounds are noise, 15% silence, 10% an impulse, 10% a constant at either end of
    // full scale, and 15% a square wave. `period` is half a wave: 2 gives 1, 1, -1, -1.
    double v = kind < 0.5    ? 2.0 * random.Unit() - 1.0
               : kind < 0.65 ? 0.0
               : kind < 0.75 ? (i == 0 ? 1.0 : 0.0)
               : kind < 0.85 ? level
                             : ((i / period) % 2 == 0 ? 1.0 : -1.0);
    round.input[i] = static_cast<float>(v);
  }
  // The limits must stay the same as in the loop above, or a failure would name the wrong input.
  round.inputName = kind < 0.5 ? "noise" : kind < 0.65 ? "silence" : kind < 0.75 ? "an impulse" : kind < 0.85 ? "a constant" : "a square wave";
  double m = random.Unit();
  // 80% of the blocks use both bits, 7% each bit alone, and 3% each of the two modes that have
  // neither.
  round.mode = m < 0.8 ? ModeInput | ModeOutput : m < 0.87 ? ModeOutput : m < 0.94 ? ModeInput : m < 0.97 ? 0 : modeNeither;
  return round;
}

void CheckRandomSequences(const Context& context, Report& report) {
  Random random(context.seed);
  const int count = ParameterCount(context);
  const int32_t tickLengths[] = {1, 2, 100, 2756, 5512, 44100, 1000000};
  // One machine lives through all rounds, so its state builds up across settings, modes and tick
  // lengths. A failure may therefore depend on earlier rounds, not just on the values it names.
  auto machine = Start(context);
  const int rounds = 400;
  for (int r = 0; r < rounds; ++r) {
    // The indexes 0 to 6 must match the seven tick lengths above.
    if (random.Chance(0.1)) machine->SetSamplesPerTick(tickLengths[random.Between(0, 6)]);
    Round round = RandomRound(context, random);
    machine->Apply(round.values);
    std::string when = "round " + std::to_string(r + 1) + ", after " + DescribeValues(context, round.values);
    for (int i = 0; i < count; ++i) {
      if (auto problem = TextProblem(machine->RawParameterText(i))) {
        report.Fail(when + ": index " + std::to_string(i) + " " + *problem);
        // The first failure ends the check: the same machine would go on in a bad state, and later
        // rounds would mostly repeat it.
        return;
      }
    }
    Samples buffer = round.input;
    machine->ProcessBlock(buffer.data(), static_cast<int32_t>(buffer.size()), round.mode);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      // Holds in every mode: where the machine writes nothing, the buffer still has its input,
      // which lies within full scale.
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

void CheckAllocations(const Context& context, Report& report) {
  std::string why;
  if (!probe::Available(context.library) || !probe::Attach(context.library, &why)) {
    // `why` is still empty when Available said no, since Attach was then never reached.
    report.Unavailable(why.empty() ? "this build has no allocation probe" : why);
    return;
  }
  Random random(context.seed ^ 0x616c6c6f63ull);
  const int count = ParameterCount(context);
  auto machine = Start(context);
  struct Tally {
    const char* operation;
    long calls = 0;
    long allocations = 0;
  };
  Tally apply{"ApplyParameters"}, process{"ProcessBlock"}, texts{"ParameterText"};
  // Arms the probe around a single call, so the storage that this check uses for its own values
  // and inputs is not blamed on the machine.
  auto counted = [](Tally& tally, auto call) {
    probe::Arm();
    call();
    tally.allocations += probe::Disarm().allocations;
    ++tally.calls;
  };
  for (int r = 0; r < 200; ++r) {
    Round round = RandomRound(context, random);
    // Writing the values is kept apart from applying them, so that only ApplyParameters itself is
    // measured.
    machine->WriteValues(round.values);
    counted(apply, [&] { machine->ApplyParameters(); });
    for (int i = 0; i < count; ++i) counted(texts, [&] { machine->RawParameterText(i); });
    float* samples = round.input.data();
    auto length = static_cast<int32_t>(round.input.size());
    counted(process, [&] { machine->ProcessBlock(samples, length, round.mode); });
  }
  // Storage taken in these two calls is a failure; in ParameterText, below, it is only noted.
  for (Tally* tally : {&process, &apply}) {
    if (tally->allocations > 0) {
      report.Fail(std::string(tally->operation) + " allocates storage: " + std::to_string(tally->allocations) +
                  " time(s) in " + std::to_string(tally->calls) + " calls");
    }
  }
  if (texts.allocations > 0) {
    report.Note("ParameterText allocates storage: " + std::to_string(texts.allocations) + " time(s) in " +
                std::to_string(texts.calls) + " calls");
  }
  report.Pass("no allocation in " + std::to_string(process.calls) + " ProcessBlock and " +
              std::to_string(apply.calls) + " ApplyParameters calls");
}

}  // namespace

void Report::Send(char kind, const std::string& text) {
  std::string line(1, kind);
  line += ' ';
  // Line breaks become spaces because each finding must stay one line: the first character gives
  // its kind and the line break ends it.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::size_t written = 0;
  // write may take only part of the line, so the rest is offered again from where it stopped.
  while (written < line.size()) {
    ssize_t n = write(fd_, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void Report::Fail(const std::string& text) {
  // The same finding in another round says nothing new.
  if (std::find(failuresSent_.begin(), failuresSent_.end(), text) != failuresSent_.end()) return;
  failuresSent_.push_back(text);
  // A repeated text has returned above and does not count. Failures 1 to 8 are sent, the ninth
  // sends only the note below, and later ones send nothing but are still counted.
  if (++failures_ <= maximumFailuresShown) Send(LineFail, text);
  if (failures_ == maximumFailuresShown + 1) Send(LineNote, "further failures of this check are not shown");
}
void Report::Note(const std::string& text) { Send(LineNote, text); }
void Report::Pass(const std::string& summary) {
  // The checks call Pass at their end without asking whether anything failed; this test makes that
  // right. Notes do not count as failures.
  if (failures_ == 0) Send(LinePass, summary);
}
void Report::Unavailable(const std::string& why) { Send(LineUnavailable, why); }

const std::vector<Check>& Checks() {
  // Built on the first call and kept for the rest of the program, so the reference stays valid.
  // The flag is false for just the two checks that do not get their machine through Start.
  static const std::vector<Check> checks = {
      {"descriptor", &CheckDescriptor, false},
      {"create and destroy", &CheckLifecycle, false},
      {"default operations", &CheckDefaultOperations, true},
      {"parameter texts", &CheckParameterTexts, true},
      {"no-change rule", &CheckNoChangeRule, true},
      {"process modes", &CheckModes, true},
      {"block sizes", &CheckBlockSizes, true},
      {"random sequences", &CheckRandomSequences, true},
      {"allocations", &CheckAllocations, true},
  };
  return checks;
}

}  // namespace yorl::cli::validation

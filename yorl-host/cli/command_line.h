// The command line of yorl-host: each command declares its operands and options once, with their
// help, and the same declaration parses the arguments and writes the help, so that the two cannot
// disagree. Errors, and the numbers and tick lengths that several commands take.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "yorl-host/common/failure.h"
#include "yorl-host/common/printable_text.h"

namespace yorl::cli {

using common::Fail;
using common::PluginText;
using common::Quoted;

inline constexpr int ExitFailure = 1;  // a run that fails: a plug-in or file that cannot be used, a failed check
inline constexpr int ExitUsage = 2;    // a command line that cannot be done as it stands

// What the command line asks and cannot be done: malformed, a name that nothing has, a value out
// of range or that the output cannot take; raised before anything plays. main prints it and exits
// with ExitUsage.
class UsageError : public common::Failure {
 public:
  using common::Failure::Failure;
};
[[noreturn]] inline void UsageFail(const std::string& message) { throw UsageError(message); }

using Arguments = std::vector<std::string>;

// How an option stands on the usage line: in a bracket of its own, or in the one of the option
// before it, as a further option or as the other way ("[--bpm B --ticks-per-beat T | --tick-samples N]").
enum class UsageJoin { OwnBracket, SameBracket, Alternative };

// One option of a command, with its lines in the command's help.
struct Option {
  const char* name = nullptr;        // "--rate"
  const char* value = nullptr;       // its value as the help names it ("HZ"); null when it takes none
  const char* help = nullptr;        // what it does; each "\n" goes on in a further line of the help
  bool repeatable = false;           // may be given again, every value kept (the usage line says "...")
  const char* usageValue = nullptr;  // its value as the usage line shows it, when not `value`
  UsageJoin join = UsageJoin::OwnBracket;
  const char* shortName = nullptr;   // the same option in one letter, as SoX spells it ("-r")
  bool optionalValue = false;        // its value only as "--name=value"; alone it takes none
};

// An operand with a line of its own in the help.
struct Operand {
  const char* name;
  const char* help;
};

// The operand of every command that opens a plug-in.
#if defined(_WIN32)
inline constexpr Operand pluginOperand = {"PLUGIN", "a machine DLL by path: a 32-bit Windows .dll, loaded into yorl-host.exe"};
#else
inline constexpr Operand pluginOperand = {
    "PLUGIN", "a machine plug-in by path: a native .so, or a 32-bit Windows .dll\n"
              "played through yorl-bridge.exe under wine"};
#endif

// The operand of the commands that take a chain of machines: render, info and plot.
inline constexpr Operand chainOperand = {
    "PLUGIN+PLUGIN...", "machines as a chain (tavrin+sprunde, ids, names or paths): each\n"
                        "one's float output is the next one's input; a setting names its\n"
                        "machine as MACHINE:SETTING where more than one has it, sprunde#2:\n"
                        "for the second of two"};

// Options of several sources as one list, in the help's order.
template <std::size_t... N>
constexpr auto JoinOptions(const std::array<Option, N>&... lists) {
  std::array<Option, (N + ...)> all{};
  std::size_t at = 0;
  ((std::copy(lists.begin(), lists.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
  return all;
}

class ParsedArguments {
 public:
  std::vector<std::string> positionals;
  // Each option as given, in command-line order: its declared name and its words ("-r", "48k").
  std::vector<std::pair<std::string, Arguments>> given;

  // These fail as a fault of yorl-host for a name that the command does not declare.
  bool Has(const std::string& name) const;
  std::optional<std::string> Value(const std::string& name) const;  // the last one given
  std::vector<std::string> Values(const std::string& name) const;   // in command-line order

 private:
  friend struct Command;
  void RequireDeclared(const std::string& name) const;

  std::span<const Option> declared_;
  std::map<std::string, std::vector<std::string>> options_;
};

struct Command {
  const char* name;
  const char* summary;                // its line in the overview
  const char* operands;               // as the usage line shows them ("PLUGIN IN OUT"); "..." takes any number
  const char* description;            // the paragraph below the usage line; "\n" between its lines
  std::span<const Operand> described;  // the operands that the help explains
  std::span<const Option> options;
  int (*run)(const ParsedArguments&);  // returns the exit status
  // Why this build lacks the command, which then answers with that line whatever its arguments
  // (after --help, its help); null for a command that runs.
  const char* unavailable = nullptr;

  // Options may stand anywhere, as "--name value" or "--name=value"; "--" ends them.
  ParsedArguments Parse(const Arguments& arguments) const;
  // "usage: yorl-host NAME ...", wrapped; its first line goes into the overview.
  std::string Usage() const;
  // The usage, the description and a line for each described operand and each option.
  std::string Help() const;
};

// Whole decimal integer within [minimum, maximum]; `what` names it in the error.
int64_t ParseInteger(const std::string& text, int64_t minimum, int64_t maximum, const std::string& what);
// Finite decimal number within [minimum, maximum].
double ParseNumber(const std::string& text, double minimum, double maximum, const std::string& what);
// A sample rate in whole Hz within [minimum, maximum], as SoX takes it: 48000, 48k, 44.1k, 48kHz.
int ParseRate(const std::string& text, int minimum, int maximum, const std::string& what);
// A time in seconds within [minimum, maximum]: 5, 5s, 500ms, or SoX's [[HH:]MM:]SS[.frac] (0:05).
double ParseSeconds(const std::string& text, double minimum, double maximum, const std::string& what);

inline constexpr int32_t MaximumTickSamples = 1 << 20;  // some 24 s at 44.1 kHz

// How many samples one tick lasts: from --tick-samples, or from --bpm and --ticks-per-beat (defaults
// 120 and 4) at the sample rate, rounded down and at least 1.
struct TickLength {
  int32_t samplesPerTick;
  std::string description;  // "5512 samples per tick (120 BPM, 4 ticks per beat at 44100 Hz)"
  double sampleRate = 44100.0;  // the rate it was worked out at
  int32_t ticksPerBeat = 4;     // --ticks-per-beat, 4 without it (a beat of 1beat in --set)
};
inline constexpr std::array<Option, 3> timingOptions = {{
    {.name = "--bpm", .value = "B", .help = "the tempo, 1 to 10000 (120)"},
    {.name = "--ticks-per-beat", .value = "T", .help = "ticks per beat, 1 to 1000 (4)", .join = UsageJoin::SameBracket},
    {.name = "--tick-samples", .value = "N", .help = "a tick's length in samples, 1 to 1048576, instead of the tempo",
     .join = UsageJoin::Alternative},
}};
TickLength ResolveTickLength(const ParsedArguments& arguments, double sampleRate);

// How much a command says on the standard error beside its errors: -q nothing (as SoX's -q), -V
// more. Set once by the command from its options, before it opens anything.
enum class Verbosity { Quiet, Normal, Verbose };
inline constexpr std::array<Option, 2> verbosityOptions = {{
    {.name = "--quiet", .help = "prints only errors: no summary, note, warning or progress", .shortName = "-q"},
    {.name = "--verbose", .help = "prints more: what IN is, and the time the render took and its speed",
     .join = UsageJoin::Alternative, .shortName = "-V"},
}};
void SetVerbosity(const ParsedArguments& arguments);
Verbosity CurrentVerbosity();
// A note or warning, a whole line on the standard error; nothing under -q.
void Say(const std::string& line);

}  // namespace yorl::cli

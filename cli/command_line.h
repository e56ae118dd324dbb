// Errors, argument parsing and number parsing shared by the commands of yorl-host.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace yorl::cli {

inline constexpr int ExitFailure = 1;  // bad input, or a machine that fails validation
inline constexpr int ExitUsage = 2;    // a malformed command line

// One clear line for the user; main prints it and exits with `exitCode`.
class CliError : public std::runtime_error {
 public:
  CliError(const std::string& message, int exitCode = ExitFailure)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

[[noreturn]] inline void Fail(const std::string& message) { throw CliError(message, ExitFailure); }
[[noreturn]] inline void UsageFail(const std::string& message) { throw CliError(message, ExitUsage); }

// `text` in double quotes, with anything unprintable shown as '?', cut after `limit` characters.
std::string Quoted(const std::string& text, std::size_t limit = 200);
// A text of a plug-in (possibly null), read at most `limit` bytes far and made printable.
std::string PluginText(const char* text, std::size_t limit = 256);

struct OptionDefinition {
  std::string name;      // "--set"
  bool takesValue;
  bool repeatable;
};

struct ParsedArguments {
  std::vector<std::string> positionals;
  std::map<std::string, std::vector<std::string>> options;  // values in command-line order

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::optional<std::string> Value(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;
};

// Options may stand anywhere, as "--name value" or "--name=value"; "--" ends them.
ParsedArguments ParseArguments(const std::string& command, const std::vector<std::string>& arguments,
                               const std::vector<OptionDefinition>& definitions);

// Whole decimal integer within [minimum, maximum]; `what` names it in the error.
int64_t ParseInteger(const std::string& text, int64_t minimum, int64_t maximum, const std::string& what);
// Finite decimal number within [minimum, maximum].
double ParseNumber(const std::string& text, double minimum, double maximum, const std::string& what);

inline constexpr int32_t MaximumTickSamples = 1 << 20;  // some 24 s at 44.1 kHz

// How many samples one tick lasts: from --tick-samples, or from --bpm and --ticks-per-beat (defaults
// 120 and 4) at the sample rate, rounded down and at least 1.
struct TickLength {
  int32_t samplesPerTick;
  std::string description;  // "5512 samples per tick (120 BPM, 4 ticks per beat at 44100 Hz)"
};
inline const std::vector<OptionDefinition> timingOptions = {
    {"--bpm", true, false}, {"--ticks-per-beat", true, false}, {"--tick-samples", true, false}};
TickLength ResolveTickLength(const ParsedArguments& arguments, double sampleRate);

}  // namespace yorl::cli

/*
 * Sorts command-line words into options and positionals, turns option texts into bounded numbers
 * and derives the length of a tick in samples. ParseArguments checks each word against the
 * caller's definitions and stores values by option name; they stay text until ResolveTickLength or
 * another caller reads them back and passes them to ParseInteger or ParseNumber. Bad input goes to
 * UsageFail, and the code after those calls relies on control not coming back. Quoted and
 * PluginText reduce text to printable ASCII for display.
 */
#include "cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yorl::cli {

// The limit counts characters of the text, not the quotes or dots: "abcdef" with limit 3 gives
// "abc...".
std::string Quoted(const std::string& text, std::size_t limit) {
  std::string result = "\"";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    result += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (text.size() > limit) result += "...";
  return result + "\"";
}

std::string PluginText(const char* text, std::size_t limit) {
  if (text == nullptr) return "(none)";
  std::string result;
  // Reads no more than limit bytes, so a text without a terminator is not followed past them.
  std::size_t length = strnlen(text, limit);
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    result += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  // No terminator was seen within the limit. A text of exactly limit characters gets the dots too,
  // unlike in Quoted, because the byte after it is never read.
  if (length == limit) result += "...";
  return result;
}

std::optional<std::string> ParsedArguments::Value(const std::string& name) const {
  auto found = options.find(name);
  if (found == options.end() || found->second.empty()) return std::nullopt;
  // The last occurrence wins. A flag without a value yields an empty string, not nullopt.
  return found->second.back();
}

std::vector<std::string> ParsedArguments::Values(const std::string& name) const {
  auto found = options.find(name);
  return found == options.end() ? std::vector<std::string>{} : found->second;
}

ParsedArguments ParseArguments(const std::string& command, const std::vector<std::string>& arguments,
                               const std::vector<OptionDefinition>& definitions) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An empty word and a lone "-" count as positionals. A negative number such as "-5" does not,
    // unless it follows "--".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      parsed.positionals.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    std::size_t equals = argument.find('=');
    // Splits at the first '=' only, so "--a=b=c" has the value "b=c". "--a=" has an empty value,
    // which still counts as given and does not take the next word.
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const OptionDefinition* definition = nullptr;
    for (const OptionDefinition& s : definitions) {
      if (s.name == name) definition = &s;
    }
    if (definition == nullptr) UsageFail("unknown option " + Quoted(name) + " for " + command);
    if (!definition->takesValue && value) UsageFail(name + " takes no value");
    if (definition->takesValue && !value) {
      if (i + 1 >= arguments.size()) UsageFail(name + " needs a value");
      // The next word is taken as it stands, even if it starts with '-', so "-5" can be a value
      // here.
      value = arguments[++i];
    }
    std::vector<std::string>& slot = parsed.options[name];
    if (!definition->repeatable && !slot.empty()) UsageFail(name + " is given twice");
    // Flags store an empty string, so that the slot is no longer empty and a second occurrence is
    // noticed.
    slot.push_back(value.value_or(""));
  }
  return parsed;
}

int64_t ParseInteger(const std::string& text, int64_t minimum, int64_t maximum, const std::string& what) {
  // Checked by hand because strtoll would skip leading spaces and stop quietly at trailing junk. A
  // sign needs something after it.
  bool digits = !text.empty();
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool sign = i == 0 && text.size() > 1 && (text[i] == '-' || text[i] == '+');
    if (!sign && (text[i] < '0' || text[i] > '9')) digits = false;
  }
  // strtoll sets errno on overflow but never clears it.
  errno = 0;
  long long value = digits ? std::strtoll(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || value < minimum || value > maximum) {
    UsageFail(what + " needs a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
              ", not " + Quoted(text));
  }
  return value;
}

double ParseNumber(const std::string& text, double minimum, double maximum, const std::string& what) {
  // Plain decimal notation only: no "inf", "nan" or hexadecimal forms.
  bool plain = !text.empty() && text.find_first_not_of("+-.0123456789eE") == std::string::npos;
  char* end = nullptr;
  errno = 0;
  double value = plain ? std::strtod(text.c_str(), &end) : 0.0;
  // The character test still lets "1e" or "1-2" through; strtod stops early on these, and the
  // check of end refuses them.
  if (!plain || end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
      value < minimum || value > maximum) {
    char range[96];
    std::snprintf(range, sizeof range, "from %g to %g", minimum, maximum);
    UsageFail(what + " needs a number " + range + ", not " + Quoted(text));
  }
  return value;
}

TickLength ResolveTickLength(const ParsedArguments& arguments, double sampleRate) {
  char description[160];
  if (auto tickSamples = arguments.Value("--tick-samples")) {
    if (arguments.Has("--bpm") || arguments.Has("--ticks-per-beat")) {
      UsageFail("give either --tick-samples or --bpm and --ticks-per-beat, not both");
    }
    auto samples = static_cast<int32_t>(ParseInteger(*tickSamples, 1, MaximumTickSamples, "--tick-samples"));
    std::snprintf(description, sizeof description, "%d samples per tick", static_cast<int>(samples));
    return {samples, description};
  }
  double bpm = 120.0;
  int64_t ticksPerBeat = 4;
  if (auto text = arguments.Value("--bpm")) bpm = ParseNumber(*text, 1.0, 10000.0, "--bpm");
  if (auto text = arguments.Value("--ticks-per-beat")) ticksPerBeat = ParseInteger(*text, 1, 1000, "--ticks-per-beat");
  double exact = sampleRate * 60.0 / (bpm * static_cast<double>(ticksPerBeat));
  // Tested before the cast to int32_t. The extra 1.0 admits a fraction above the maximum, which
  // floor then removes.
  if (exact >= MaximumTickSamples + 1.0) {
    UsageFail("a tick at " + std::to_string(static_cast<int64_t>(bpm)) + " BPM and " + std::to_string(ticksPerBeat) +
              " ticks per beat would last longer than " + std::to_string(MaximumTickSamples) + " samples");
  }
  // At 44100 Hz the defaults give 44100 * 60 / (120 * 4) = 5512.5, so 5512. Very fast ticks fall
  // below one sample and are raised to 1.
  auto samples = static_cast<int32_t>(std::fmax(std::floor(exact), 1.0));
  std::snprintf(description, sizeof description, "%d samples per tick (%g BPM, %d ticks per beat at %g Hz)",
                static_cast<int>(samples), bpm, static_cast<int>(ticksPerBeat), sampleRate);
  return {samples, description};
}

}  // namespace yorl::cli

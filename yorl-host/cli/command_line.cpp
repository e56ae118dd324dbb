/*
 * Turns a command's argument list into checked values and writes its usage and help texts. Parse
 * matches arguments against the declared options and returns a ParsedArguments, whose accessors
 * then hand out raw strings. The Parse functions for integers, numbers, rates and times convert
 * those strings; text that is malformed or out of range ends in UsageFail, which throws, so a
 * returned value can be used as it is. ResolveTickLength combines several options into one result.
 * The verbosity is the one piece of state shared across calls: SetVerbosity stores it and Say
 * consults it.
 */
#include "yorl-host/cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "frame/typed_value.h"
#include "yorl-host/cli/near_names.h"
#include "yorl-host/cli/quantity_units.h"

namespace yorl::cli {
namespace {

// Every line of the help fits a console of this width; the usage line wraps before a bracket
// that would take it beyond.
constexpr std::size_t helpWidth = 80;
constexpr const char* usageIndent = "           ";
// Where the help's explanation of an operand or option begins.
constexpr std::size_t helpColumn = 24;

// `text` as lines of at most `width` characters, each after `indent` (the first after `first`).
// A line break in `text` is a space, two of them end a paragraph; a word longer than a line
// stands alone on one.
std::string Wrapped(const std::string& text, std::size_t width, const std::string& first, const std::string& indent) {
  // Builds the text word by word in one string. The width counts from the start of the current
  // output line, so `first` and `indent` use up part of it.
  std::string lines = first;
  std::size_t lineStart = 0;
  bool lineEmpty = true;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, 2, "\n\n") == 0) {
      lines += "\n\n" + indent;
      // The indent just added belongs to the new line, so the line starts before it; otherwise
      // lines after a paragraph break could run over the width by the indent's length.
      lineStart = lines.size() - indent.size();
      lineEmpty = true;
      at += 2;
      continue;
    }
    if (text[at] == ' ' || text[at] == '\n') {
      ++at;
      continue;
    }
    std::size_t end = text.find_first_of(" \n", at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the space before the word. An empty line never breaks, which keeps a word longer
    // than the width from producing blank lines.
    if (!lineEmpty && lines.size() - lineStart + 1 + word.size() > width) {
      lines += "\n";
      lineStart = lines.size();
      lines += indent;
      lineEmpty = true;
    }
    lines += (lineEmpty ? "" : " ") + word;
    lineEmpty = false;
    at = end;
  }
  return lines;
}

// "  --rate HZ             the sample rate ...", its further lines below its first.
std::string HelpLines(const std::string& label, const std::string& help) {
  std::string first = "  " + label;
  // Pads to the help column: "--rate HZ" has 9 characters, so 2 + 9 + 13 spaces make 24. A label
  // of 22 characters or more gets a single space, and its text starts further right on that first
  // line.
  first += std::string(label.size() + 2 < helpColumn ? helpColumn - 2 - label.size() : 1, ' ');
  return Wrapped(help, helpWidth, first, std::string(helpColumn, ' ')) + "\n";
}

}  // namespace

// Throws logic_error rather than UsageError, because a wrong name here is a mistake in the
// command's code, not in what the user typed. Without it a misspelled name would look like an
// option that was not given. Only the long name matches; asking for a short one throws too.
void ParsedArguments::RequireDeclared(const std::string& name) const {
  for (const Option& option : declared_) {
    if (name == option.name) return;
  }
  throw std::logic_error("the command reads the option " + name + ", which it does not declare");
}

bool ParsedArguments::Has(const std::string& name) const {
  RequireDeclared(name);
  return options_.count(name) != 0;
}

// An option given without a value, such as a flag or an optional value left out, yields an empty
// string; nullopt means that the option was not given at all.
std::optional<std::string> ParsedArguments::Value(const std::string& name) const {
  RequireDeclared(name);
  auto found = options_.find(name);
  if (found == options_.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

std::vector<std::string> ParsedArguments::Values(const std::string& name) const {
  RequireDeclared(name);
  auto found = options_.find(name);
  return found == options_.end() ? std::vector<std::string>{} : found->second;
}

// Goes through the arguments once, left to right, and stops at the first mistake by throwing, so a
// returned result holds only declared options under their long names.
ParsedArguments Command::Parse(const Arguments& arguments) const {
  ParsedArguments parsed;
  // A view of the command's option array, not a copy: that array must outlive the result, since
  // each later read looks names up in it.
  parsed.declared_ = options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is shorter than two characters and so counts as an operand. One like "-5" is
    // looked up as an option unless "--" came before it.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      parsed.positionals.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string optionName = argument;
    std::optional<std::string> value;
    std::size_t equals = argument.find('=');
    // Only long options split at "=": "-r=48k" is looked up whole and matches no option spelled
    // "-r".
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      optionName = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const Option* option = nullptr;
    for (const Option& o : options) {
      if (optionName == o.name || (o.shortName != nullptr && optionName == o.shortName)) option = &o;
    }
    if (option == nullptr) {
      std::vector<std::string> names;
      for (const Option& o : options) names.push_back(o.name);
      UsageFail("unknown option " + Quoted(optionName) + " for " + name + DidYouMean(optionName, names));
    }
    const bool takesValue = option->value != nullptr;
    if (!takesValue && value) UsageFail(optionName + " takes no value");
    // Keeps the words as typed under the declared name: "-r 48k" is recorded as two words,
    // "--rate=48k" as one.
    parsed.given.push_back({option->name, {argument}});
    // The next argument is taken whatever it looks like, so a negative number works as a value. An
    // option with an optional value never takes it, as that word could be an operand.
    if (takesValue && !value && !option->optionalValue) {
      if (i + 1 >= arguments.size()) UsageFail(optionName + " needs a value");
      value = arguments[++i];
      parsed.given.back().second.push_back(*value);
    }
    std::vector<std::string>& slot = parsed.options_[option->name];
    // The slot is keyed by the long name, so "-r" and "--rate" together count as twice. Flags are
    // caught as well, because each use stores an empty string.
    if (!option->repeatable && !slot.empty()) UsageFail(optionName + " is given twice");
    slot.push_back(value.value_or(""));
  }
  // Too few is each command's to say (validate --list-checks takes none); too many is the same
  // mistake everywhere, often a path with a space that lacks its quotes.
  std::size_t most = 0;
  bool inWord = false;
  // Counts the words of the usage text: "PLUGIN IN OUT" gives 3, so positionals[3] is the first
  // one too many and is the one the error quotes.
  for (const char* c = operands; *c != '\0'; ++c) {
    if (*c != ' ' && !inWord) ++most;
    inWord = *c != ' ';
  }
  // "..." anywhere in the operands text, even inside a word, lifts the limit.
  if (parsed.positionals.size() > most && std::strstr(operands, "...") == nullptr) {
    const std::string extra = Quoted(parsed.positionals[most]);
    if (most == 0) UsageFail("too many operands: " + std::string(name) + " takes none, and " + extra + " is one");
    UsageFail("too many operands: " + std::string(name) + " takes " + operands + ", and " + extra +
              " is one more (a name with spaces needs quotes)");
  }
  return parsed;
}

// Works in two passes: first the options are grouped into brackets by their `join`, then the
// brackets are laid out, so that a line breaks only between brackets and never inside one.
std::string Command::Usage() const {
  struct Bracket {
    std::string inside;
    bool repeatable = false;
  };
  std::vector<Bracket> brackets;
  for (const Option& option : options) {
    std::string shown = option.name;
    if (option.value != nullptr) {
      const char* value = option.usageValue != nullptr ? option.usageValue : option.value;
      shown += option.optionalValue ? std::string("[=") + value + "]" : std::string(" ") + value;
    }
    // The first option opens a bracket whatever its `join` says, since there is none before it to
    // share.
    if (option.join == UsageJoin::OwnBracket || brackets.empty()) {
      brackets.push_back({shown});
    } else {
      brackets.back().inside += (option.join == UsageJoin::Alternative ? " | " : " ") + shown;
    }
    // One repeatable option puts "..." after the whole bracket that it shares.
    brackets.back().repeatable = brackets.back().repeatable || option.repeatable;
  }
  std::string usage = std::string("usage: yorl-host ") + name + (*operands != 0 ? std::string(" ") + operands : "");
  std::size_t lineStart = 0;
  for (const Bracket& b : brackets) {
    const std::string bracket = "[" + b.inside + "]" + (b.repeatable ? "..." : "");
    if (usage.size() - lineStart + 1 + bracket.size() > helpWidth) {
      usage += "\n";
      lineStart = usage.size();
      usage += usageIndent + bracket;
    } else {
      usage += " " + bracket;
    }
  }
  return usage + "\n";
}

std::string Command::Help() const {
  std::string help = Usage() + "\n" + Wrapped(description, helpWidth, "", "") + "\n\n";
  for (const Operand& operand : described) help += HelpLines(operand.name, operand.help);
  for (const Option& option : options) {
    std::string label = option.shortName != nullptr ? std::string(option.shortName) + ", " + option.name : option.name;
    if (option.value != nullptr) label += option.optionalValue ? std::string("[=") + option.value + "]" : std::string(" ") + option.value;
    help += HelpLines(label, option.help);
  }
  return help;
}

// Checks each character itself because strtoll would skip leading blanks and ignore trailing text.
// A sign counts only in front of something, so "-" alone is refused. Base 10 reads "010" as 10.
int64_t ParseInteger(const std::string& text, int64_t minimum, int64_t maximum, const std::string& what) {
  bool digits = !text.empty();
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool sign = i == 0 && text.size() > 1 && (text[i] == '-' || text[i] == '+');
    if (!sign && (text[i] < '0' || text[i] > '9')) digits = false;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
  // refuse a good number.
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
  // `plain` must be tested first: without it strtod has not run and `end` is null. The check on
  // `*end` refuses text such as "1-2", which has only permitted characters but is not one number.
  if (!plain || end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
      value < minimum || value > maximum) {
    char range[96];
    std::snprintf(range, sizeof range, "from %g to %g", minimum, maximum);
    UsageFail(what + " needs a number " + range + ", not " + Quoted(text));
  }
  return value;
}

int ParseRate(const std::string& text, int minimum, int maximum, const std::string& what) {
  // A plain number is a whole number of Hz, as before; with a unit (SoX's "48k", "44.1kHz") it is
  // read by the one reader of typed values.
  if (std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c) != 0; })) {
    // Empty text has no letters either and is refused here, as is "44100.5".
    return static_cast<int>(ParseInteger(text, minimum, maximum, what));
  }
  double hertz = 0;
  // A fraction of a Hz is refused, not rounded. The range check comes before the cast, so the
  // value fits an int.
  if (!ReadFrequency(text, hertz) || hertz != std::floor(hertz) || hertz < minimum || hertz > maximum) {
    UsageFail(what + " needs a rate of whole Hz from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
              " (48000, 48k, 44.1k), not " + Quoted(text));
  }
  return static_cast<int>(hertz);
}

double ParseSeconds(const std::string& text, double minimum, double maximum, const std::string& what) {
  const bool plain = !text.empty() && text.find_first_not_of("+-.0123456789eE") == std::string::npos;
  if (plain) return ParseNumber(text, minimum, maximum, what);
  std::optional<double> seconds;
  if (text.find(':') != std::string::npos) {
    // [[HH:]MM:]SS[.frac]: whole hours and minutes, the seconds below 60 after a colon.
    seconds = 0.0;
    std::size_t start = 0;
    // Each further field multiplies the sum so far by 60: "1:02:03.5" goes 1, 62, 3723.5. The
    // first field has no limit of its own, so "90:00" is 5400 s, while "0:75" and a fourth field
    // are refused.
    for (int field = 0; seconds; ++field) {
      const std::size_t colon = text.find(':', start);
      const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      const bool last = colon == std::string::npos;
      const bool digits = !part.empty() && part.find_first_not_of(last ? "0123456789." : "0123456789") == std::string::npos;
      const double value = digits ? std::strtod(part.c_str(), nullptr) : -1.0;
      if (!digits || field > 2 || (field > 0 && value >= 60.0)) {
        seconds.reset();
        break;
      }
      *seconds = *seconds * 60.0 + value;
      if (last) break;
      start = colon + 1;
    }
  } else {
    // A time in the units of --set, at one sample a second: s and ms only, which need no rate.
    constexpr ParameterQuantity time = {"", "", QuantityKind::DelaySamples, 0.0, 1.0, QuantityRounding::Exact, "", "", nullptr};
    std::optional<TypedQuantity> typed = ParseQuantity(time, text, {1.0, 1, 1});
    if (typed && (typed->unit == "s" || typed->unit == "ms")) seconds = typed->quantity;
  }
  if (!seconds || *seconds < minimum || *seconds > maximum) {
    char range[96];
    std::snprintf(range, sizeof range, "from %g to %g s", minimum, maximum);
    UsageFail(what + " needs a time " + range + " (5, 5s, 500ms, 0:05), not " + Quoted(text));
  }
  return *seconds;
}

namespace {
// Holds for the whole process; until SetVerbosity runs, Say prints.
Verbosity verbosity = Verbosity::Normal;
}  // namespace

// The command must declare both --quiet and --verbose, or Has throws.
void SetVerbosity(const ParsedArguments& arguments) {
  if (arguments.Has("--quiet") && arguments.Has("--verbose")) UsageFail("give -q or -V, not both");
  verbosity = arguments.Has("--quiet") ? Verbosity::Quiet : arguments.Has("--verbose") ? Verbosity::Verbose : Verbosity::Normal;
}

Verbosity CurrentVerbosity() { return verbosity; }

// Adds no line break; `line` must bring its own.
void Say(const std::string& line) {
  if (verbosity != Verbosity::Quiet) std::fputs(line.c_str(), stderr);
}

// A fixed length in samples excludes both tempo options, even when they would give the same
// length. The command must declare all three timing options, as each may be asked for here.
TickLength ResolveTickLength(const ParsedArguments& arguments, double sampleRate) {
  char description[160];
  if (auto tickSamples = arguments.Value("--tick-samples")) {
    if (arguments.Has("--bpm") || arguments.Has("--ticks-per-beat")) {
      UsageFail("give either --tick-samples or --bpm and --ticks-per-beat, not both");
    }
    auto samples = static_cast<int32_t>(ParseInteger(*tickSamples, 1, MaximumTickSamples, "--tick-samples"));
    std::snprintf(description, sizeof description, "%d samples per tick", static_cast<int>(samples));
    return {samples, description, sampleRate};
  }
  double bpm = 120.0;
  int64_t ticksPerBeat = 4;
  if (auto text = arguments.Value("--bpm")) bpm = ParseNumber(*text, 1.0, 10000.0, "--bpm");
  if (auto text = arguments.Value("--ticks-per-beat")) ticksPerBeat = ParseInteger(*text, 1, 1000, "--ticks-per-beat");
  // With the defaults at 44100 Hz: 2646000 / 480 = 5512.5, which becomes 5512 below.
  double exact = sampleRate * 60.0 / (bpm * static_cast<double>(ticksPerBeat));
  // Compares with the maximum plus one because the value is still to be rounded down: 1048576.9
  // passes as 1048576. It must precede the cast to int32_t, which is undefined for a value that
  // does not fit.
  if (exact >= MaximumTickSamples + 1.0) {
    UsageFail("a tick at " + std::to_string(static_cast<int64_t>(bpm)) + " BPM and " + std::to_string(ticksPerBeat) +
              " ticks per beat would last longer than " + std::to_string(MaximumTickSamples) + " samples");
  }
  // Very fast ticks round down to 0, for instance 0.26 samples at 10000 BPM with 1000 ticks per
  // beat at 44100 Hz; the lower bound makes that 1.
  auto samples = static_cast<int32_t>(std::fmax(std::floor(exact), 1.0));
  std::snprintf(description, sizeof description, "%d samples per tick (%g BPM, %d ticks per beat at %g Hz)",
                static_cast<int>(samples), bpm, static_cast<int>(ticksPerBeat), sampleRate);
  return {samples, description, sampleRate, static_cast<int32_t>(ticksPerBeat)};
}

}  // namespace yorl::cli

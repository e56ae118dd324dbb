// yorl-host validate PLUGIN: runs every conformance check (validation/), or those named, each in a
// process of its own (a forked one, or on Windows a child of this program's own), and prints one
// report, with a line that replays each failure; the exit status says whether the machine passed.
// The same report as JSON and JUnit XML for CI.
#include <cctype>
#include <cstdio>
#include <optional>

#include "yorl-host/cli/atomic_output.h"
#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/near_names.h"
#include "yorl-host/cli/plugin_loading.h"
#include "yorl-host/validation/checks.h"
#include "yorl-host/validation/in_process_isolation.h"
#include "yorl-host/validation/isolation.h"
#include "yorl-host/validation/report_formats.h"
#if defined(_WIN32)
#include "yorl-host/validation/windows_isolation.h"
#else
#include "yorl-host/validation/fork_isolation.h"
#endif

namespace yorl::cli {
namespace {

constexpr double defaultCheckSeconds = 10;  // a check that runs longer counts as hung

void PrintLine(const char* status, const std::string& check, const std::string& text) {
  std::printf("  %-5s %-19s %s\n", status, check.c_str(), text.c_str());
}

// A check's lines: its failures first, then how its process ended, its summary when it passed, what
// it could not do, and its notes; the check's name on the first of them.
void PrintResult(const validation::CheckResult& result) {
  using validation::FindingKind;
  if (!result.skipped.empty()) {
    PrintLine("skip", result.check.name, result.skipped);
    return;
  }
  const validation::CheckOutcome& outcome = result.outcome;
  bool printedName = false;
  auto print = [&](const char* status, const std::string& text) {
    PrintLine(status, printedName ? "" : result.check.name, text);
    printedName = true;
  };
  for (const validation::Finding& f : outcome.findings) {
    if (f.kind == FindingKind::Fail) print("FAIL", f.text);
  }
  if (!outcome.ended.empty()) print("FAIL", outcome.ended);
  for (const validation::Finding& f : outcome.findings) {
    if (f.kind == FindingKind::Pass && !outcome.failed()) print("ok", f.text);
    if (f.kind == FindingKind::Unavailable) print("n/a", "not available: " + f.text);
  }
  for (const validation::Finding& f : outcome.findings) {
    if (f.kind == FindingKind::Note) print("note", f.text);
  }
  // The check's own time goes to the JSON and JUnit reports; here the time per sample.
  for (const validation::Finding& f : outcome.findings) {
    if (f.kind == FindingKind::Timing && f.text.rfind("check ", 0) != 0) print("time", f.text);
  }
}

#if defined(_WIN32)
// A word as a Windows console reads it back: in double quotes unless it is plain.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"&|<>^%()") == std::string::npos) return word;
  return "\"" + word + "\"";
}
#else
// A word for a POSIX shell: as it is when it is safe, otherwise in single quotes.
std::string ShellWord(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("/._-+=:,@%").find(c) == std::string::npos) {
      plain = false;
    }
  }
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
#endif

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

void ListChecks() {
  for (const validation::Check& check : validation::Checks()) std::printf("%-21s %s\n", check.name, check.proves);
}

// The JSON and JUnit reports, each where it was asked for.
void WriteReports(const std::string& path, const host::PluginLibrary* library, const validation::RunSettings& settings,
                  const std::vector<validation::ReportedCheck>& reported, bool passed,
                  const std::optional<std::string>& jsonPath, const std::optional<std::string>& junitPath) {
  if (jsonPath) {
    AtomicOutput out(*jsonPath);
    out.Write(validation::JsonReport(path, library, settings, reported, passed));
    out.Commit();
  }
  if (junitPath) {
    AtomicOutput out(*junitPath);
    out.Write(validation::JunitReport(path, library, settings, reported));
    out.Commit();
  }
}

// A plug-in that does not load, or cannot be found or opened, fails the run in one check of its
// own, "loading", which the reports carry as any other check (with no descriptor).
int ReportUnloadable(const std::string& plugin, const std::string& failure, const validation::RunSettings& settings,
                     const std::string& replay, const std::optional<std::string>& jsonPath,
                     const std::optional<std::string>& junitPath) {
  std::printf("validating %s (seed %llu, %d samples per tick)\n", plugin.c_str(),
              static_cast<unsigned long long>(settings.seed), static_cast<int>(settings.samplesPerTick));
  // The line names the plug-in's file first; the report's line goes on from there.
  std::string line = failure.rfind(plugin + ": ", 0) == 0 ? failure.substr(plugin.size() + 2) : failure;
  PrintLine("FAIL", "loading", line);
  PrintLine("again", "", replay);
  const std::vector<validation::ReportedCheck> reported = {{"loading", "fail", {}, line, replay, 0}};
  WriteReports(plugin, nullptr, settings, reported, false, jsonPath, junitPath);
  std::printf("%s FAILS: loading.\n", plugin.c_str());
  return ExitFailure;
}

// The check called `name`, or the one whose name it is regardless of case, spaces, dashes and
// underscores ("block-sizes").
validation::Check FindCheckOrFail(const std::string& name) {
  if (const validation::Check* check = validation::FindCheck(name)) return *check;
  std::vector<std::string> names;
  for (const validation::Check& check : validation::Checks()) {
    if (SameLooseName(check.name, name)) return check;
    names.push_back(check.name);
  }
  UsageFail("there is no check " + Quoted(name) + "; --list-checks names them" + DidYouMean(name, names));
}

int RunValidate(const ParsedArguments& parsed) {
  if (parsed.Has("--list-checks")) {
    if (!parsed.positionals.empty()) UsageFail("--list-checks takes no PLUGIN");
    ListChecks();
    return 0;
  }
  if (parsed.positionals.size() != 1) UsageFail("validate needs PLUGIN");
  uint64_t seed = 1;
  if (auto text = parsed.Value("--seed")) seed = static_cast<uint64_t>(ParseInteger(*text, 0, INT64_MAX, "--seed"));
  int32_t samplesPerTick = 5512;
  if (auto text = parsed.Value("--tick-samples")) {
    samplesPerTick = static_cast<int32_t>(ParseInteger(*text, 1, MaximumTickSamples, "--tick-samples"));
  }
  double checkSeconds = defaultCheckSeconds;
  if (auto text = parsed.Value("--timeout")) checkSeconds = ParseNumber(*text, 0.1, 86400, "--timeout");
  std::vector<validation::Check> checks;
  for (const std::string& name : parsed.Values("--check")) {
    validation::Check check = FindCheckOrFail(name);
    // A check named twice runs once.
    bool named = false;
    for (const validation::Check& c : checks) named = named || std::string(c.name) == check.name;
    if (!named) checks.push_back(check);
  }
  if (checks.empty()) checks = validation::Checks();
  const bool inProcess = parsed.Has("--in-process");
  const auto jsonPath = parsed.Value("--report");
  const auto junitPath = parsed.Value("--junit");
  if (jsonPath) RequireWritableTarget(*jsonPath, "--report");
  if (junitPath) RequireWritableTarget(*junitPath, "--junit");
  if (jsonPath && junitPath && (*jsonPath == *junitPath || SameFile(*jsonPath, *junitPath))) {
    UsageFail("--report and --junit name the same file, " + Quoted(*jsonPath) + "; give each report a file of its own");
  }

  const std::string& plugin = parsed.positionals[0];
#if defined(_WIN32)
  // A child that the parent started for one check opens the plug-in afresh and runs that check.
  if (validation::IsIsolatedCheckChild()) {
    validation::RunIsolatedCheck([&] { return OpenPluginOrFail(plugin); }, samplesPerTick, seed);
  }
#endif
  // The command that runs one check again, alone, as this run did.
  auto replay = [&](const std::string& check) {
    std::string line = "yorl-host validate " + ShellWord(plugin) + (check.empty() ? "" : " --check " + ShellWord(check)) +
                       " --seed " + std::to_string(seed);
    if (samplesPerTick != 5512) line += " --tick-samples " + std::to_string(samplesPerTick);
    if (checkSeconds != defaultCheckSeconds) line += " --timeout " + SecondsText(checkSeconds);
    return line;
  };
  const validation::RunSettings settings{seed, samplesPerTick, checkSeconds, inProcess};

  PluginOpening opening{checkSeconds};
  std::string loadFailure;
  if (!inProcess) {
    opening.loadFailure = &loadFailure;
    opening.probeSeconds = checkSeconds;
  }
  // A plug-in that is missing or is no plug-in at all fails in "loading" too, with both reports, so
  // that a CI system shows why instead of finding no report.
  std::unique_ptr<host::PluginLibrary> library;
  try {
    library = OpenPluginOrFail(plugin, opening);
  } catch (const UsageError&) {
    throw;
  } catch (const common::Failure& failure) {
    loadFailure = failure.what();
  }
  if (!library) return ReportUnloadable(plugin, loadFailure, settings, replay(""), jsonPath, junitPath);
  validation::Context context{*library, samplesPerTick, seed};
  std::string machineName = PluginText(library->descriptor().name);
  std::printf("validating %s from %s (seed %llu, %d samples per tick)\n", Quoted(machineName).c_str(),
              library->path().c_str(), static_cast<unsigned long long>(seed), static_cast<int>(samplesPerTick));

  const std::string unusable = LayoutProblem(*library);
#if defined(_WIN32)
  validation::WindowsIsolation forked(checkSeconds);
#else
  validation::ForkIsolation forked(checkSeconds);
#endif
  validation::InProcessIsolation here;
  validation::Isolation& isolation = inProcess ? static_cast<validation::Isolation&>(here) : forked;
  std::vector<std::string> failed;
  std::vector<validation::ReportedCheck> reported;
  int unavailable = 0;
  validation::RunChecks(checks, context, isolation, unusable, [&](const validation::CheckResult& result) {
    PrintResult(result);
    for (const validation::Finding& f : result.outcome.findings) {
      if (f.kind == validation::FindingKind::Unavailable) ++unavailable;
    }
    if (result.outcome.failed()) {
      failed.push_back(result.check.name);
      PrintLine("again", "", replay(result.check.name));
    }
    reported.push_back(validation::Reported(result, replay(result.check.name)));
  });
  if (!unusable.empty()) failed.push_back("descriptor layout");

  WriteReports(library->path(), library.get(), settings, reported, failed.empty(), jsonPath, junitPath);

  if (failed.empty()) {
    const std::size_t passed = checks.size() - unavailable;
    const std::string which = checks.size() == validation::Checks().size() ? "all " + std::to_string(passed) + " checks"
                              : passed == 1 ? std::string("the check")
                                            : "the " + std::to_string(passed) + " checks";
    std::printf("%s passes %s%s.\n", machineName.c_str(), which.c_str(), unavailable > 0 ? " that this build can run" : "");
    return 0;
  }
  std::string names;
  for (std::size_t i = 0; i < failed.size(); ++i) names += (i == 0 ? "" : ", ") + failed[i];
  std::printf("%s FAILS: %s.\n", machineName.c_str(), names.c_str());
  return ExitFailure;
}

constexpr Operand validateOperands[] = {pluginOperand};
constexpr Option validateOptions[] = {
    {.name = "--seed", .value = "N", .help = "seeds the random values and blocks of the checks (1)"},
    {.name = "--tick-samples", .value = "N", .help = "a tick's length in samples, 1 to 1048576 (5512)"},
    {.name = "--timeout", .value = "SECONDS", .help = "a check that runs longer fails (10)"},
    {.name = "--check", .value = "NAME", .help = "runs only this check (and others so named); --list-checks names them",
     .repeatable = true},
    {.name = "--in-process", .help = "runs the checks one after another in this process, for a debugger:\n"
                                      "a crash or a hang then ends the run, and no time limit applies"},
    {.name = "--report", .value = "FILE.json", .help = "writes the whole report as JSON"},
    {.name = "--junit", .value = "FILE.xml", .help = "writes the report as JUnit XML, a testcase for each check"},
    {.name = "--list-checks", .help = "names every check with what it proves, and exits"},
};

}  // namespace

constexpr Command validateCommand = {
    .name = "validate",
    .summary = "checks the machine against the interface's rules",
    .operands = "PLUGIN",
    .description = "Runs the conformance checks against any plug-in of this interface, each in a process of its\n"
                   "own so that a machine that crashes or hangs fails only that check, and prints a report\n"
                   "with a line that runs each failing check again alone. Exits with 1 when a check fails.",
    .described = validateOperands,
    .options = validateOptions,
    .run = &RunValidate,
};

}  // namespace yorl::cli

// yorl-host validate PLUGIN: runs every conformance check (validation/) in a process of its own (a
// forked one, or on Windows a child of this program's own) and prints one report; the exit status
// says whether the machine passed.
#include <cstdio>

#include "cli/commands.h"
#include "cli/plugin_loading.h"
#include "validation/checks.h"
#include "validation/isolation.h"
#if defined(_WIN32)
#include "validation/windows_isolation.h"
#else
#include "validation/fork_isolation.h"
#endif

namespace yorl::cli {
namespace {

constexpr double defaultCheckSeconds = 10;  // a check that runs longer counts as hung
constexpr double startupSeconds = 20;       // wine's start-up, on top of the limit for loading a DLL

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
}

int RunValidate(const ParsedArguments& parsed) {
  if (parsed.positionals.size() != 1) UsageFail("validate needs PLUGIN");
  uint64_t seed = 1;
  if (auto text = parsed.Value("--seed")) seed = static_cast<uint64_t>(ParseInteger(*text, 0, INT64_MAX, "--seed"));
  int32_t samplesPerTick = 5512;
  if (auto text = parsed.Value("--tick-samples")) {
    samplesPerTick = static_cast<int32_t>(ParseInteger(*text, 1, MaximumTickSamples, "--tick-samples"));
  }
  double checkSeconds = defaultCheckSeconds;
  if (auto text = parsed.Value("--timeout")) checkSeconds = ParseNumber(*text, 0.1, 86400, "--timeout");
#if defined(_WIN32)
  // A child that the parent started for one check opens the plug-in afresh and runs that check.
  if (validation::IsIsolatedCheckChild()) {
    validation::RunIsolatedCheck([&] { return OpenPluginOrFail(parsed.positionals[0]); }, samplesPerTick, seed);
  }
#endif
  auto library = OpenPluginOrFail(parsed.positionals[0], {checkSeconds + startupSeconds});
  validation::Context context{*library, samplesPerTick, seed};
  std::string machineName = PluginText(library->descriptor().name);
  std::printf("validating %s from %s (seed %llu, %d samples per tick)\n", Quoted(machineName).c_str(),
              library->path().c_str(), static_cast<unsigned long long>(seed), static_cast<int>(samplesPerTick));

  const std::string unusable = LayoutProblem(*library);
  const std::vector<validation::Check>& checks = validation::Checks();
#if defined(_WIN32)
  validation::WindowsIsolation isolation(checkSeconds);
#else
  validation::ForkIsolation isolation(checkSeconds);
#endif
  std::vector<std::string> failed;
  int unavailable = 0;
  validation::RunChecks(checks, context, isolation, unusable, [&](const validation::CheckResult& result) {
    PrintResult(result);
    for (const validation::Finding& f : result.outcome.findings) {
      if (f.kind == validation::FindingKind::Unavailable) ++unavailable;
    }
    if (result.outcome.failed()) failed.push_back(result.check.name);
  });
  if (!unusable.empty()) failed.push_back("descriptor layout");

  if (failed.empty()) {
    std::printf("%s passes all %zu checks%s.\n", machineName.c_str(), checks.size() - unavailable,
                unavailable > 0 ? " that this build can run" : "");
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
};

}  // namespace

constexpr Command validateCommand = {
    .name = "validate",
    .summary = "checks the machine against the interface's rules",
    .operands = "PLUGIN",
    .description = "Runs the conformance checks against any plug-in of this interface, each in a process of its\n"
                   "own so that a machine that crashes or hangs fails only that check, and prints a report.\n"
                   "Exits with 1 when a check fails.",
    .described = validateOperands,
    .options = validateOptions,
    .run = &RunValidate,
};

}  // namespace yorl::cli

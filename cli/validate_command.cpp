// yorl-host validate PLUGIN: runs every check in a process of its own, so that a machine that
// crashes or hangs fails its check instead of ending the report. The checks run side by side, so
// that a machine that hangs in every check costs one time limit, not one per check.
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/plugin_loading.h"
#include "cli/validate_checks.h"

namespace yorl::cli {
namespace {

constexpr double defaultCheckSeconds = 10;  // a check that runs longer counts as hung
constexpr double startupSeconds = 20;       // wine's start-up, on top of the limit for loading a DLL

struct Outcome {
  std::vector<std::pair<char, std::string>> lines;
  std::string ended;  // how the check's process ended, when not normally
};

struct Running {
  pid_t child = -1;
  int channel = -1;
  std::string stream;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

Running StartIsolated(const validation::Check& check, host::PluginLibrary& library,
                      const validation::Context& context, double seconds) {
  int channel[2];
  if (pipe(channel) != 0) Fail(std::string("cannot run the checks: ") + std::strerror(errno));
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) Fail(std::string("cannot run the checks: ") + std::strerror(errno));
  if (child == 0) {
    close(channel[0]);
    itimerval limit{};
    limit.it_value.tv_sec = static_cast<time_t>(seconds);
    limit.it_value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    setitimer(ITIMER_REAL, &limit, nullptr);
    validation::Report report(channel[1]);
    try {
      if (auto* reconnect = library.extension<host::ForkReconnect>()) reconnect->Reconnect();
      check.run(context, report);
    } catch (const std::exception& error) {
      report.Fail(error.what());
    }
    _exit(0);
  }
  close(channel[1]);
  return {child, channel[0], {}};
}

Outcome FinishIsolated(Running& running, double seconds) {
  char buffer[4096];
  for (ssize_t n; (n = read(running.channel, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    running.stream.append(buffer, static_cast<std::size_t>(n));
  }
  close(running.channel);
  int status = 0;
  while (waitpid(running.child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string& stream = running.stream;
  Outcome outcome;
  for (std::size_t start = 0; start < stream.size();) {
    std::size_t end = stream.find('\n', start);
    if (end == std::string::npos) end = stream.size();
    if (end - start >= 2) outcome.lines.emplace_back(stream[start], stream.substr(start + 2, end - start - 2));
    start = end + 1;
  }
  if (WIFSIGNALED(status)) {
    int signalNumber = WTERMSIG(status);
    outcome.ended = signalNumber == SIGALRM ? "the machine did not finish within " + SecondsText(seconds) + " s"
                                            : std::string("the machine crashed (") + strsignal(signalNumber) + ")";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The check's process ends only with 0; anything else is the machine ending it, or a
    // sanitizer stopping it after a fault (its report is on standard error).
    outcome.ended = "the machine ended the process with status " + std::to_string(WEXITSTATUS(status)) +
                    " (after a fault that a sanitizer caught, if one reported on standard error)";
  }
  return outcome;
}

void PrintLine(const char* status, const std::string& check, const std::string& text) {
  std::printf("  %-5s %-19s %s\n", status, check.c_str(), text.c_str());
}

}  // namespace

int RunValidate(const Arguments& arguments) {
  ParsedArguments parsed = ParseArguments(
      "validate", arguments, {{"--seed", true, false}, {"--tick-samples", true, false}, {"--timeout", true, false}});
  if (parsed.positionals.size() != 1) UsageFail("validate needs PLUGIN");
  uint64_t seed = 1;
  if (auto text = parsed.Value("--seed")) seed = static_cast<uint64_t>(ParseInteger(*text, 0, INT64_MAX, "--seed"));
  int32_t samplesPerTick = 5512;
  if (auto text = parsed.Value("--tick-samples")) {
    samplesPerTick = static_cast<int32_t>(ParseInteger(*text, 1, MaximumTickSamples, "--tick-samples"));
  }
  double checkSeconds = defaultCheckSeconds;
  if (auto text = parsed.Value("--timeout")) checkSeconds = ParseNumber(*text, 0.1, 86400, "--timeout");
  auto library = OpenPluginOrFail(parsed.positionals[0], {checkSeconds + startupSeconds});
  validation::Context context{*library, samplesPerTick, seed};
  std::string machineName = PluginText(library->descriptor().name);
  std::printf("validating %s from %s (seed %llu, %d samples per tick)\n", Quoted(machineName).c_str(),
              library->path().c_str(), static_cast<unsigned long long>(seed), static_cast<int>(samplesPerTick));

  std::string unusable = LayoutProblem(*library);
  bool usable = unusable.empty();
  const std::vector<validation::Check>& checks = validation::Checks();
  std::vector<Running> running(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].needsUsableLayout && !usable) continue;
    running[i] = StartIsolated(checks[i], *library, context, checkSeconds);
  }
  std::vector<std::string> failed;
  int unavailable = 0;
  for (std::size_t c = 0; c < checks.size(); ++c) {
    const validation::Check& check = checks[c];
    if (running[c].child < 0) {
      PrintLine("skip", check.name, unusable);
      continue;
    }
    Outcome outcome = FinishIsolated(running[c], checkSeconds);
    bool checkFailed = !outcome.ended.empty();
    for (const auto& [kind, text] : outcome.lines) checkFailed = checkFailed || kind == validation::LineFail;
    bool printedName = false;
    auto print = [&](const char* status, const std::string& text) {
      PrintLine(status, printedName ? "" : check.name, text);
      printedName = true;
    };
    for (const auto& [kind, text] : outcome.lines) {
      if (kind == validation::LineFail) print("FAIL", text);
    }
    if (!outcome.ended.empty()) print("FAIL", outcome.ended);
    for (const auto& [kind, text] : outcome.lines) {
      if (kind == validation::LinePass && !checkFailed) print("ok", text);
      if (kind == validation::LineUnavailable) {
        print("n/a", "not available: " + text);
        ++unavailable;
      }
    }
    for (const auto& [kind, text] : outcome.lines) {
      if (kind == validation::LineNote) print("note", text);
    }
    if (checkFailed) failed.push_back(check.name);
  }
  if (!usable) failed.push_back("descriptor layout");

  std::size_t total = validation::Checks().size();
  if (failed.empty()) {
    std::printf("%s passes all %zu checks%s.\n", machineName.c_str(), total - unavailable,
                unavailable > 0 ? " that this build can run" : "");
    return 0;
  }
  std::string names;
  for (std::size_t i = 0; i < failed.size(); ++i) names += (i == 0 ? "" : ", ") + failed[i];
  std::printf("%s FAILS: %s.\n", machineName.c_str(), names.c_str());
  return ExitFailure;
}

}  // namespace yorl::cli

// yorl-host: plays sound files through any machine plug-in of this interface, shows, plots and
// validates it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"

namespace {

constexpr const char* usage =
    "usage: yorl-host COMMAND ...\n"
    "\n"
    "  info PLUGIN [--rate HZ] [timing as for render]\n"
    "                                      the machine's names, commands and parameters\n"
    "  render PLUGIN IN OUT [--set NAME=VALUE]... [--bpm B --ticks-per-beat T | --tick-samples N]\n"
    "         [--format wav|flac|aiff] [--encoding pcm16|pcm24|pcm32|float] [--tail SECONDS]\n"
    "                                      plays IN through one machine per channel into OUT\n"
    "  plot PLUGIN OUT.svg [--set NAME=VALUE]... [--rate HZ] [timing as for render]\n"
    "                                      impulse and magnitude response at those settings\n"
    "  validate PLUGIN [--seed N] [--tick-samples N]\n"
    "                                      checks the machine against the interface's rules\n"
    "  synth drums|sweep OUT [--rate HZ]   writes a test signal to play through a machine\n"
    "\n"
    "VALUE is a raw value (a whole number within the parameter's range) or a text as the machine\n"
    "shows it (\"50.0%\", \"0.5000\"), taken when exactly one raw value shows it. A tick lasts\n"
    "60 * rate / (B * T) samples; the defaults are 120 BPM and 4 ticks per beat.\n";

int Dispatch(const std::string& command, const yorl::cli::Arguments& arguments) {
  using namespace yorl::cli;
  if (command == "info") return RunInfo(arguments);
  if (command == "render") return RunRender(arguments);
  if (command == "plot") return RunPlot(arguments);
  if (command == "validate") return RunValidate(arguments);
  if (command == "synth") return RunSynth(arguments);
  UsageFail("unknown command " + Quoted(command) + "; try yorl-host --help");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(usage, stderr);
    return yorl::cli::ExitUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(usage, stdout);
    return 0;
  }
  yorl::cli::Arguments arguments(argv + 2, argv + argc);
  try {
    int status = Dispatch(command, arguments);
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "yorl-host: cannot write the standard output: %s\n", std::strerror(errno));
      return yorl::cli::ExitFailure;
    }
    return status;
  } catch (const yorl::cli::CliError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "yorl-host: %s\n", error.what());
    return error.exitCode();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "yorl-host: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "yorl-host: %s\n", error.what());
  }
  return yorl::cli::ExitFailure;
}

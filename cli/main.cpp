// yorl-host: plays sound files through any machine plug-in of this interface, shows, plots and
// validates it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"

#ifndef YORL_VERSION
#error "YORL_VERSION must be the project's version"
#endif

namespace {

// Each command's whole help, in one place. The first line of `usage` goes into the overview.
struct Command {
  // Find compares this exactly, case included. The name "help" and those of the global options
  // never reach the table, because Dispatch handles them first.
  const char* name;
  int (*run)(const yorl::cli::Arguments&);
  // Overview prints this on a line of its own under the command's synopsis, so it has to stay a
  // single short line.
  const char* summary;
  // Has to start with "usage: yorl-host " and hold a newline after its synopsis: Overview skips
  // that lead by its length without checking it, then cuts at the first newline.
  const char* usage;
};

// The order of the rows is the order of the overview. A new row is all that dispatching, "help
// NAME" and "NAME --help" need, since each of them goes through this table.
const Command commands[] = {
    {"info", &yorl::cli::RunInfo, "the machine's names, commands, parameters and named settings",
     "usage: yorl-host info PLUGIN [--rate HZ] [--bpm B --ticks-per-beat T | --tick-samples N]\n"
     "\n"
     "Shows the machine's names, author and commands; each parameter's type, range, default and\n"
     "no-change value, with the machine's own text right after it starts and at the defaults; and\n"
     "the machine's named settings.\n"
     "\n"
     "  PLUGIN                a machine plug-in by path: a native .so, or a 32-bit Windows .dll\n"
     "                        played through yorl-bridge.exe under wine\n"
     "  --rate HZ             the sample rate the texts assume, 1000 to 768000 (44100)\n"
     "  --bpm B               the tempo, 1 to 10000 (120)\n"
     "  --ticks-per-beat T    ticks per beat, 1 to 1000 (4)\n"
     "  --tick-samples N      a tick's length in samples, 1 to 1048576, instead of the tempo\n"},
    {"render", &yorl::cli::RunRender, "plays IN through one machine per channel into OUT",
     "usage: yorl-host render PLUGIN IN OUT [--preset NAME] [--set NAME=VALUE]...\n"
     "           [--bpm B --ticks-per-beat T | --tick-samples N] [--tail SECONDS]\n"
     "           [--format wav|flac|aiff|ogg|opus|mp3]\n"
     "           [--encoding pcm16|pcm24|pcm32|float|vorbis|opus|mp3]\n"
     "\n"
     "Plays IN through one machine per channel, one block per tick, and prints the machine's texts\n"
     "for the settings. IN is any file that libsndfile reads: WAV, FLAC, AIFF, Ogg Vorbis, Opus,\n"
     "MP3, CAF, W64, RF64 and more. OUT has IN's format unless its extension, --format or\n"
     "--encoding chooses another; a lossy IN gives a float WAV. Ogg Vorbis, Opus (at 8, 12, 16, 24\n"
     "or 48 kHz) and MP3 output is lossy: not bit-exact. A cut or damaged IN is refused. OUT is\n"
     "written to a temporary file and renamed when complete, so a failed or interrupted render\n"
     "leaves nothing half-written.\n"
     "\n"
     "  PLUGIN                a machine plug-in by path: a native .so, or a 32-bit Windows .dll\n"
     "                        played through yorl-bridge.exe under wine\n"
     "  --preset NAME         starts from one of the machine's named settings (see info)\n"
     "  --set NAME=VALUE      sets one parameter, over the preset; VALUE is a raw value within its\n"
     "                        range, or a text as the machine shows it (\"50.0%\", \"0.5000\") when\n"
     "                        exactly one raw value shows it\n"
     "  --bpm B               the tempo, 1 to 10000 (120)\n"
     "  --ticks-per-beat T    ticks per beat, 1 to 1000 (4)\n"
     "  --tick-samples N      a tick's length in samples, 1 to 1048576, instead of the tempo\n"
     "  --tail SECONDS        plays on after IN ends, so that echoes ring out, 0 to 600 (0)\n"
     "  --format F            OUT's container: wav, flac, aiff, ogg (Vorbis), opus or mp3\n"
     "  --encoding E          OUT's samples: pcm16, pcm24, pcm32, float, or the lossy vorbis, opus\n"
     "                        and mp3 (which choose their container where OUT does not)\n"},
    {"plot", &yorl::cli::RunPlot, "the impulse and magnitude response at those settings",
     "usage: yorl-host plot PLUGIN OUT.svg [--preset NAME] [--set NAME=VALUE]... [--rate HZ]\n"
     "           [--bpm B --ticks-per-beat T | --tick-samples N]\n"
     "\n"
     "Draws the machine's impulse response and its magnitude response (dB from 20 Hz to half the\n"
     "sample rate) at the settings into an SVG picture.\n"
     "\n"
     "  PLUGIN                a machine plug-in by path: a native .so, or a 32-bit Windows .dll\n"
     "                        played through yorl-bridge.exe under wine\n"
     "  --preset NAME         starts from one of the machine's named settings (see info)\n"
     "  --set NAME=VALUE      sets one parameter, over the preset, as for render\n"
     "  --rate HZ             the sample rate, 1000 to 768000 (44100)\n"
     "  --bpm B               the tempo, 1 to 10000 (120)\n"
     "  --ticks-per-beat T    ticks per beat, 1 to 1000 (4)\n"
     "  --tick-samples N      a tick's length in samples, 1 to 1048576, instead of the tempo\n"},
    {"validate", &yorl::cli::RunValidate, "checks the machine against the interface's rules",
     "usage: yorl-host validate PLUGIN [--seed N] [--tick-samples N] [--timeout SECONDS]\n"
     "\n"
     "Runs the conformance checks against any plug-in of this interface, each in a process of its\n"
     "own so that a machine that crashes or hangs fails only that check, and prints a report.\n"
     "Exits with 1 when a check fails.\n"
     "\n"
     "  PLUGIN                a machine plug-in by path: a native .so, or a 32-bit Windows .dll\n"
     "                        played through yorl-bridge.exe under wine\n"
     "  --seed N              seeds the random values and blocks of the checks (1)\n"
     "  --tick-samples N      a tick's length in samples, 1 to 1048576 (5512)\n"
     "  --timeout SECONDS     a check that runs longer fails (10)\n"},
    {"synth", &yorl::cli::RunSynth, "writes a test signal to play through a machine",
     "usage: yorl-host synth drums|sweep OUT [--rate HZ]\n"
     "\n"
     "Writes a stereo test signal as a WAV file: drums, two bars of kick, snare and hi-hat at\n"
     "120 BPM, or sweep, a sawtooth gliding from 40 Hz to 8 kHz; each ends in silence for the\n"
     "echoes to ring out.\n"
     "\n"
     "  --rate HZ             the sample rate, 8000 to 192000 (44100)\n"},
};

// The pointer leads into the constant table, so it stays valid for the whole run; nullptr means
// that no command has this name, and both callers turn that into a usage error.
const Command* Find(const std::string& name) {
  for (const Command& command : commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// Builds the general help from the table, so that a synopsis is written only once, in the
// command's own usage text.
std::string Overview() {
  std::string text = "usage: yorl-host COMMAND ...\n       yorl-host help COMMAND | COMMAND --help\n\n";
  for (const Command& command : commands) {
    // Moves 17 characters into the C string, past "usage: yorl-host ", so that info's entry begins
    // with "info PLUGIN".
    std::string synopsis = command.usage + std::strlen("usage: yorl-host ");
    // Keeps the first line alone. Where a synopsis runs over several lines, as for render, the
    // overview shows only its start.
    synopsis = synopsis.substr(0, synopsis.find('\n'));
    text += "  " + synopsis + "\n      " + command.summary + "\n";
  }
  text +=
      "\n"
      "  --help, -h              this overview\n"
      "  --version               the version of yorl-host\n"
      "\n"
      "Exit status: 0 done, 1 failed (bad input, or a machine that fails validation),\n"
      "2 a malformed command line. See yorl-host(1).\n";
  return text;
}

// Runs before a command parses its options, so help appears even when the rest of the line is
// malformed. A "--" ends the search, as it ends the options, so a file named "-h" can still be
// given after it.
bool AsksForHelp(const yorl::cli::Arguments& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

// The text may still sit in the buffer of stdout when this returns 0; main's flush is what finds a
// failed write and changes the status.
int Help(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return 0;
}

// Takes the global options and "help" first, then the table. A wrong command line leaves as a
// CliError with ExitUsage; otherwise the result is the exit status.
int Dispatch(const std::string& name, const yorl::cli::Arguments& arguments) {
  using yorl::cli::Quoted;
  using yorl::cli::UsageFail;
  if (name == "--help" || name == "-h") return Help(Overview());
  if (name == "--version") return Help("yorl-host " YORL_VERSION "\n");
  if (name == "help") {
    // Both "help" alone and "help --help" give the overview; this also makes sure that
    // arguments[0] exists further down.
    if (arguments.empty() || AsksForHelp(arguments)) return Help(Overview());
    if (arguments.size() > 1) UsageFail("help takes one COMMAND");
    const Command* command = Find(arguments[0]);
    if (command == nullptr) UsageFail("unknown command " + Quoted(arguments[0]) + "; try yorl-host --help");
    return Help(command->usage);
  }
  const Command* command = Find(name);
  if (command == nullptr) {
    // An empty name is allowed here: name[0] of an empty std::string is the null character, so it
    // is reported as an unknown command.
    UsageFail(std::string(name[0] == '-' ? "unknown option " : "unknown command ") + Quoted(name) +
              "; try yorl-host --help");
  }
  // Has to come before run, which would refuse "render --help" for its missing PLUGIN, IN and OUT.
  if (AsksForHelp(arguments)) return Help(command->usage);
  return command->run(arguments);
}

}  // namespace

// The one place where exceptions become an exit status; commands report failure by throwing and
// need not print or exit themselves.
int main(int argc, char** argv) {
  // Without a command the overview goes to the standard error with status 2, whereas an explicit
  // --help prints it to the standard output with status 0.
  if (argc < 2) {
    std::fputs(Overview().c_str(), stderr);
    return yorl::cli::ExitUsage;
  }
  // With a command name alone, argc is 2 and both pointers are equal, which gives an empty list.
  yorl::cli::Arguments arguments(argv + 2, argv + argc);
  try {
    int status = Dispatch(argv[1], arguments);
    // Output is buffered, so a full disk or a closed pipe may show only at this flush. Without it
    // a command whose report was lost would still exit with 0.
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "yorl-host: cannot write the standard output: %s\n", std::strerror(errno));
      return yorl::cli::ExitFailure;
    }
    return status;
  } catch (const yorl::cli::CliError& error) {
    // Pushes out what the command had already printed, so that the error line follows it when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "yorl-host: %s\n", error.what());
    // This handler has to stand before the one for std::exception, from which CliError derives;
    // otherwise a usage error would exit with 1 instead of 2.
    return error.exitCode();
  } catch (const std::bad_alloc&) {
    // A fixed text, so that reporting the lack of memory does not itself build a string.
    std::fprintf(stderr, "yorl-host: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "yorl-host: %s\n", error.what());
  }
  // Reached from the last two handlers, which print their line and fall through to the general
  // failure status.
  return yorl::cli::ExitFailure;
}

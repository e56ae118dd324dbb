// yorl-host: plays sound files through any machine plug-in of this interface, shows, plots and
// validates it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/near_names.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "host/core/dll_in_process.h"
#include "host/windows_text/win32_text.h"
#endif

#ifndef YORL_VERSION
#error "YORL_VERSION must be the project's version"
#endif

namespace {

using yorl::cli::Command;

// In the order of the overview.
const Command* const commands[] = {&yorl::cli::infoCommand,  &yorl::cli::renderCommand, &yorl::cli::plotCommand,
                                   &yorl::cli::validateCommand, &yorl::cli::synthCommand, &yorl::cli::listCommand};

// "; did you mean ..." for a near miss of a command's name, or of an option that stands before one.
std::string NearCommand(const std::string& name) {
  std::vector<std::string> names;
  if (name[0] == '-') {
    names = {"--help", "--version"};
  } else {
    for (const Command* command : commands) names.push_back(command->name);
    names.push_back("help");
  }
  return yorl::cli::DidYouMean(name, names);
}

constexpr const char* helpHelp =
    "usage: yorl-host help [COMMAND]\n"
    "\n"
    "Prints COMMAND's usage and options on the standard output, as COMMAND --help does; without\n"
    "COMMAND, the overview of the commands, as --help does.\n";

// Takes the exact name only; a near miss gives nullptr, and Dispatch then adds NearCommand's
// suggestion to its error.
const Command* Find(const std::string& name) {
  for (const Command* command : commands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

std::string Overview() {
  std::string text = "usage: yorl-host COMMAND ...\n       yorl-host help COMMAND | COMMAND --help\n\n";
  for (const Command* command : commands) {
    std::string synopsis = command->Usage().substr(std::strlen("usage: yorl-host "));
    synopsis = synopsis.substr(0, synopsis.find('\n'));
    text += "  " + synopsis + "\n      " + command->summary + "\n";
  }
  text +=
      "\n"
      "  --help, -h              this overview\n"
      "  --version               the version of yorl-host\n"
      "\n"
      "Exit status: 0 done; 1 the run failed (a plug-in or file that cannot be used,\n"
      "a machine that fails validation); 2 the command line asks what cannot be done\n"
#if defined(_WIN32)
      "(an unknown name, a value out of range, an operand missing or too many).\n";
#else
      "(an unknown name, a value out of range, an operand missing or too many).\n"
      "See yorl-host(1).\n";
#endif
  return text;
}

// Looks at the raw arguments before they are parsed, so "render --bogus --help" prints help
// instead of an error. After "--" the words are operands, so "render -- --help" doesn't ask for
// help.
bool AsksForHelp(const yorl::cli::Arguments& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

// Only hands the text to stdout's buffer; a failed write is noticed by the flush in Main.
int Help(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return 0;
}

int Dispatch(const std::string& name, const yorl::cli::Arguments& arguments) {
  using yorl::cli::Quoted;
  using yorl::cli::UsageFail;
  // "--help render" is "help render".
  if (name == "--help" || name == "-h") return arguments.empty() ? Help(Overview()) : Dispatch("help", arguments);
  if (name == "--version") return Help("yorl-host " YORL_VERSION "\n");
  if (name == "help") {
    if (arguments.empty() || AsksForHelp(arguments)) return Help(Overview());
    if (arguments.size() > 1) UsageFail("help takes one COMMAND");
    if (arguments[0] == "help") return Help(helpHelp);
    const Command* command = Find(arguments[0]);
    if (command == nullptr) {
      const std::string suggestion = NearCommand(arguments[0]);
      UsageFail("unknown command " + Quoted(arguments[0]) + (suggestion.empty() ? "; try yorl-host --help" : suggestion));
    }
    return Help(command->Help());
  }
  const Command* command = Find(name);
  if (command == nullptr) {
    const std::string suggestion = NearCommand(name);
    UsageFail(std::string(name[0] == '-' ? "unknown option " : "unknown command ") + Quoted(name) +
              (suggestion.empty() ? "; try yorl-host --help" : suggestion));
  }
  if (AsksForHelp(arguments)) return Help(command->Help());
  if (command->unavailable != nullptr) UsageFail(command->unavailable);
  return command->run(command->Parse(arguments));
}

int Main(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    std::fputs(Overview().c_str(), stderr);
    return yorl::cli::ExitUsage;
  }
  yorl::cli::Arguments arguments(argv.begin() + 2, argv.end());
  try {
    int status = Dispatch(argv[1], arguments);
    // A text longer than the buffer has met a failed write before the flush, which then has
    // nothing left to write: the stream's error says so.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "yorl-host: cannot write the standard output: %s\n", std::strerror(errno));
      return yorl::cli::ExitFailure;
    }
    return status;
  } catch (const yorl::cli::UsageError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "yorl-host: %s\n", error.what());
    return yorl::cli::ExitUsage;
  } catch (const yorl::common::Failure& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "yorl-host: %s\n", error.what());
    return yorl::cli::ExitFailure;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "yorl-host: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "yorl-host: %s\n", error.what());
  }
  return yorl::cli::ExitFailure;
}

}  // namespace

#if defined(_WIN32)

namespace {

UINT consoleOutputPage = 0;  // the console's code page before this program changed it, or 0
void RestoreConsoleOutputPage() { SetConsoleOutputCP(consoleOutputPage); }

// A machine that crashes takes this process with it: one line, as for any failure.
void ReportCrash(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "yorl-host: %s\n", line.c_str());
  std::fflush(stderr);
  // TerminateProcess runs no atexit handlers, so the console's code page has to be put back here
  // first. The value is 0 when it was never changed.
  if (consoleOutputPage != 0) RestoreConsoleOutputPage();
  TerminateProcess(GetCurrentProcess(), yorl::cli::ExitFailure);
}

}  // namespace

// The arguments arrive as UTF-16 and go on as UTF-8, as every string of ours holds text.
int wmain(int argc, wchar_t** argv) {
  // The same bytes as on Linux: "\n" stays a line feed, and texts are UTF-8, which a console
  // shows as such while this program runs.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Returns 0 when there is no console, and then nothing is changed or restored.
  const UINT page = GetConsoleOutputCP();
  if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    // Set only after the switch to UTF-8 has succeeded, and before the handler that reads it is
    // registered.
    consoleOutputPage = page;
    std::atexit(&RestoreConsoleOutputPage);
  }
  // Must be in place before Main runs, because the commands started there may load a machine.
  yorl::host::SetCrashAction(&ReportCrash);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(yorl::windows_text::Narrowed(argv[i]));
  return Main(arguments);
}

#else

int main(int argc, char** argv) { return Main(std::vector<std::string>(argv, argv + argc)); }

#endif

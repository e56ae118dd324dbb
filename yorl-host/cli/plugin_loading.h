// Opening a plug-in named on the command line, with one clear line for whatever is wrong.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "yorl-host/cli/command_line.h"
#include "host/core/plugin_host.h"

namespace yorl::cli {

// Wine's start-up on a fresh prefix, on top of the limit for loading a DLL.
inline constexpr double wineStartupSeconds = 20;

struct PluginOpening {
  double loadSeconds = 0;  // how long a DLL's bridge may take to load it once wine has started it
                           // (which may take wineStartupSeconds); 0 for no limit (not for a DLL
                           // in this process, which loads as long as it takes)
  double callSeconds = 0;  // how long any other call may take; 0 for no limit
  // A native plug-in runs in a child process watched by this one (cli/supervised_run.h): the
  // rest of the command runs in the child.
  bool supervised = false;
  // When given, a plug-in that does not load (it fails to, or ends the process, crashes or hangs
  // while loading or in GetInfo, which a forked probe tries first for a native plug-in) gives
  // null with the line here, rather than failing the command; for validate's report.
  std::string* loadFailure = nullptr;
  double probeSeconds = 0;  // the probe's limit for loading and for each call in it
};

// The limit for one call on the machine in info, render and plot, as validate's for one check.
inline constexpr double defaultCallSeconds = 10;
inline constexpr std::array<Option, 1> callLimitOptions = {{
    {.name = "--timeout", .value = "SECONDS", .help = "a call on the machine that runs longer fails (10)"},
}};
// --timeout's value, or the default.
inline double CallSecondsOf(const ParsedArguments& parsed) {
  auto text = parsed.Value("--timeout");
  return text ? ParseNumber(*text, 0.1, 86400, "--timeout") : defaultCallSeconds;
}

// The opening of info, render and plot: each call within `callSeconds`, a native plug-in
// supervised.
inline PluginOpening SupervisedOpening(double callSeconds) {
  return {callSeconds, callSeconds, true};
}

// The file must exist, be readable and be a native shared library or a 32-bit Windows DLL (told
// apart by its contents) exporting both functions. A DLL runs behind yorl-bridge.exe under wine;
// in yorl-host.exe, a DLL is loaded into the program itself and a native library is refused.
// A bare file name is taken from the current folder, never searched for on the library path; a
// name that is no file there is an installed machine's id or name (machine_search.h).
std::unique_ptr<host::PluginLibrary> OpenPluginOrFail(const std::string& argument, const PluginOpening& opening = {});

// What keeps a host from writing the machine's value block (a parameter of unknown type, a range
// or no-change value that its field cannot hold), or nothing.
std::string LayoutProblem(const host::PluginLibrary& library);
// Fails with that problem; for the commands that write values.
void RequireUsableLayout(const host::PluginLibrary& library);

enum class PluginKind { Native, Windows };
// Reads the file's first bytes (its ELF or PE header) and says why it cannot be a plug-in that
// this program loads, or nothing; `kind` says which loader takes it.
std::string WhyNotPlugin(const std::string& path, PluginKind* kind);

// Checks that `path` names a readable regular file; `role` ("plug-in", "IN") opens the message.
void RequireReadableFile(const std::string& path, const std::string& role);

}  // namespace yorl::cli

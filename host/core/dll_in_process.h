// The Windows backend: a machine DLL loaded into this Windows process, its machines called as an
// MSVC host calls them through the machine server (bridge/machine_server.h), with the stack
// measured around every call. What the bridge does for yorl-host under wine, yorl-host.exe does
// here, with the same results and the same lines for what goes wrong.
//
// A call that leaves the stack unbalanced throws HostError, after its results are taken. An
// exception that the plug-in does not handle itself cannot be survived in its own process: the
// filter installed at the first Open builds the line that the bridge's host gives ("the machine
// crashed in ParameterText (access violation at 0x6b2c1234)") and hands it to the crash action,
// which ends the process. The library has the WindowsModule extension.
#pragma once

#include <memory>
#include <string>

#include "host/core/plugin_host.h"

namespace yorl::host {

// [main-thread] Loads the DLL at `path` (UTF-8; a bare name means the current folder's file, never
// one found on the search path) and calls GetInfo; null with one line in `error` when it cannot.
std::unique_ptr<PluginLibrary> OpenDllInProcess(const std::string& path, std::string* error);

// What a machine's crash does: `line` says where it crashed; the action must end the process.
// By default the line goes to standard error and the process ends with status 1.
using CrashAction = void (*)(const std::string& line);
void SetCrashAction(CrashAction action);

}  // namespace yorl::host

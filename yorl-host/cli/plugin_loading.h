// Opening a plug-in named on the command line, with one clear line for whatever is wrong.
#pragma once

#include <memory>
#include <string>

#include "host/core/plugin_host.h"

namespace yorl::cli {

struct PluginOpening {
  double loadSeconds = 0;  // how long a DLL's bridge may take to load it; 0 for no limit (not
                           // for a DLL in this process, which loads as long as it takes)
};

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

// Checks that `path` names a readable regular file; `role` ("plug-in", "IN") opens the message.
void RequireReadableFile(const std::string& path, const std::string& role);

}  // namespace yorl::cli

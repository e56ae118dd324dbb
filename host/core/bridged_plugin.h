// A 32-bit Windows machine DLL driven from this (native) process through yorl-bridge.exe, a small
// Windows program run under wine that loads the DLL and makes the host's calls on it.
//
// The descriptor is copied over once, with every text; each call of the host crosses with its
// arguments and comes back with its results, the samples of a block, the 16 bytes of the text
// that ParameterText returned and every text shown through ShowMessage. A crash, a call that
// leaves the stack unbalanced and the bridge ending are thrown as `HostError`. The library has
// the extensions RemoteAllocationProbe, RemoteCallProbe, RemoteFloatStatus and ForkReconnect.
#pragma once

#include <memory>
#include <string>

#include "host/core/bridge_process.h"
#include "host/core/plugin_host.h"

namespace yorl::host {

struct BridgeOptions {
  std::string bridgePath;  // yorl-bridge.exe
  std::string wine;        // the wine program; found on PATH when empty
  // How long loading may take once the bridge runs before it counts as hung, and how long wine's
  // start-up may take before that; 0 waits as long as it takes.
  double loadSeconds = 0;
  double startupSeconds = 0;
  // How long any later call may take before it counts as hung; 0 waits as long as it takes.
  double callSeconds = 0;
};

// [main-thread] Starts a bridge and loads the DLL there; null with one line in `error` when it
// cannot.
std::unique_ptr<PluginLibrary> OpenBridged(const std::string& path, const BridgeOptions& options, std::string* error);

}  // namespace yorl::host

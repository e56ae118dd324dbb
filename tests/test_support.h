// Finding and opening the plug-ins under test, natively or under wine.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "host/core/in_process.h"

namespace yorl::test {

// The path of a plug-in built by this tree: a deliverable ("Yorl Tavrin") or a test machine.
inline std::string DeliverablePath(const std::string& name) {
  return std::string(YORL_PATH_PREFIX YORL_DIST_DIR "/") + name + YORL_PLUGIN_SUFFIX;
}
inline std::string TestPluginPath(const std::string& name) {
  return std::string(YORL_PATH_PREFIX YORL_TEST_PLUGIN_DIR "/") + name + YORL_PLUGIN_SUFFIX;
}

// Every machine's deliverable ("Yorl Tavrin"), in the order of the build's list of machines.
inline std::vector<std::string> MachinePlugins() { return {YORL_MACHINE_PLUGINS}; }

// A test name for a deliverable: "Yorl Tavrin" gives "Tavrin".
inline std::string MachineTestName(std::string plugin) {
  if (plugin.starts_with("Yorl ")) plugin.erase(0, 5);
  for (char& c : plugin) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return plugin;
}

// The plug-in in this process, so that a test can reach into its machines.
inline std::unique_ptr<host::InProcessLibrary> OpenPlugin(const std::string& path) {
  std::string error;
  auto library = host::InProcessLibrary::Open(path, &error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

// A machine created, given its host records and initialised, as the host does.
inline std::unique_ptr<host::InProcessMachine> StartMachine(host::InProcessLibrary& library,
                                                            int32_t samplesPerTick = 2756) {
  auto machine = library.NewInProcessMachine(samplesPerTick);
  if (machine) machine->Initialize();
  return machine;
}

// The machine object behind a hosted machine, as its own class (same compiler, same layout).
template <class Machine>
const Machine& StateOf(const host::InProcessMachine& machine) {
  return *static_cast<const Machine*>(machine.machine());
}

}  // namespace yorl::test

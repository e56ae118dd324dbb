/*
 * Creates a plug-in's machine and initializes it at once, so a caller gets either a machine that
 * has had its Initialize call or a NoMachine exception.
 */
#include "yorl-host/common/machine_start.h"

#include "yorl-host/common/printable_text.h"

namespace yorl::common {

NoMachine::NoMachine(const host::PluginLibrary& library)
    : Failure(PluginText(library.descriptor().name) + " gave no machine (CreateMachine returned null)") {}

std::unique_ptr<host::HostedMachine> StartMachine(host::PluginLibrary& library, int32_t samplesPerTick) {
  auto machine = host::HostedMachine::Create(library, samplesPerTick);
  if (!machine) throw NoMachine(library);
  machine->Initialize();
  return machine;
}

}  // namespace yorl::common

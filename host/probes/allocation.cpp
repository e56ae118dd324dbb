#include "host/probes/allocation.h"

#include "host/core/in_process.h"

namespace yorl::probes::allocation {
namespace {

namespace here = in_process::allocation;

host::RemoteAllocationProbe* remote = nullptr;  // the probe of the library attached last, when not here

}  // namespace

bool Available() { return here::Available(); }

bool Available(host::PluginLibrary& library) {
  return library.extension<host::RemoteAllocationProbe>() != nullptr || here::Available();
}

bool Attach(host::PluginLibrary& library, std::string* error) {
  remote = library.extension<host::RemoteAllocationProbe>();
  if (remote != nullptr) return remote->Attach(error);
  if (!here::Available()) {
    *error = "this build has no allocation probe";
    return false;
  }
#if defined(_WIN32)
  void* module = ModuleInThisProcess(library);
  if (module == nullptr) {
    *error = library.path() + " runs where no allocation probe reaches";
    return false;
  }
  // Named as the bridge's host names it, wherever the DLL was loaded.
  return here::AttachToModule(module, library.path() + ": the DLL", error);
#else
  // Natively the probe sees every allocation of the process.
  return true;
#endif
}

void Arm(long refuseFrom) {
  if (remote != nullptr) {
    remote->Arm(refuseFrom);
  } else {
    here::Arm(refuseFrom);
  }
}

Counts Disarm() { return remote != nullptr ? remote->Disarm() : here::Disarm(); }

}  // namespace yorl::probes::allocation

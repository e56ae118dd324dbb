#include "host/probes/calls.h"

#include "host/core/in_process.h"

namespace yorl::probes::calls {
namespace {

namespace here = in_process::calls;

host::RemoteCallProbe* remote = nullptr;  // the probe of the library attached last, when not here

}  // namespace

bool Attach(host::PluginLibrary& library, std::string* error) {
  remote = library.extension<host::RemoteCallProbe>();
  if (remote != nullptr) return remote->AttachCalls(error);
  if (!here::Available()) {
    *error = "this build has no call probe";
    return false;
  }
  void* module = ModuleInThisProcess(library);
  if (module == nullptr) {
    *error = library.path() + " runs where no call probe reaches";
    return false;
  }
#if defined(_WIN32)
  // Named as the bridge's host names it, wherever the DLL was loaded.
  return here::AttachToModule(module, library.path() + ": the DLL", error);
#else
  return here::AttachToModule(module, library.path(), error);
#endif
}

void Arm() {
  if (remote != nullptr) {
    remote->ArmCalls();
  } else {
    here::Arm();
  }
}

std::vector<Called> Disarm() { return remote != nullptr ? remote->DisarmCalls() : here::Disarm(); }

}  // namespace yorl::probes::calls

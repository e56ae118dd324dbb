// A plug-in whose GetInfo gives no descriptor: the host must refuse it with one line.
#include "frame/machine_base.h"

YORL_EXPORT const ::yorl::MachineDescriptor* GetInfo() { return nullptr; }
YORL_EXPORT ::yorl::MachineBase* CreateMachine() { return nullptr; }

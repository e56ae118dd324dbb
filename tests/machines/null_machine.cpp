// A plug-in with a sound descriptor whose CreateMachine gives no machine, as one out of storage
// would: the host must refuse it with one line, never call through the null.
#include "tests/machines/test_gain.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Null Machine", "Null");
}

YORL_EXPORT const ::yorl::MachineDescriptor* GetInfo() { return &descriptor; }
YORL_EXPORT ::yorl::MachineBase* CreateMachine() { return nullptr; }

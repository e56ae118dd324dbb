/*
 * A plug-in that holds its own lock while it processes each block.
 */
#include "tests/machines/realtime_faults.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Lock", "Lock");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyLock, descriptor)

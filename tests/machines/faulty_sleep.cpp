/*
 * A plug-in that makes a zero-length sleep call before processing each block.
 */
#include "tests/machines/realtime_faults.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Sleep", "Sleep");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultySleep, descriptor)

/*
 * A plug-in that spins for 600000 time-stamp cycles before processing each block.
 */
#include "tests/machines/realtime_faults.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Slow", "Slow");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultySlow, descriptor)

/*
 * A plug-in whose ApplyParameters turns flush-to-zero on for the calling thread.
 */
#include "tests/machines/realtime_faults.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty FTZ", "FTZ");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyFtz, descriptor)

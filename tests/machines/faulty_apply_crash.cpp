/*
 * A plug-in that crashes on two no-change value blocks in a row, unless a ProcessBlock comes
 * between.
 */
#include "tests/machines/realtime_faults.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Apply Crash", "ApCrsh");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyApplyCrash, descriptor)

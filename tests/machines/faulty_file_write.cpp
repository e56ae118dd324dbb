/*
 * A plug-in that writes each block's count, unbuffered, to the null device.
 */
#include "tests/machines/realtime_faults.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty File Write", "FileWr");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyFileWrite, descriptor)

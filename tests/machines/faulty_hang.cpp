/*
 * A plug-in whose ProcessBlock spins on a volatile and never returns.
 */
#include "tests/machines/test_gain.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Hang", "Hang");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyHang, descriptor)

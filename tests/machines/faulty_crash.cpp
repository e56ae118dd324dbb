/*
 * A plug-in whose ParameterText reads through null for any index but 0 and 1.
 */
#include "tests/machines/test_gain.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Crash", "Crash");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyCrash, descriptor)

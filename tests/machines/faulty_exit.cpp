/*
 * A plug-in that ends its process with status 3 in its third ProcessBlock.
 */
#include "tests/machines/test_gain.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Exit", "Exit");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyExit, descriptor)

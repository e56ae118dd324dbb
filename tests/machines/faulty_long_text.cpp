/*
 * A plug-in whose delay text is a 36-character constant, its gain text staying normal.
 */
#include "tests/machines/test_gain.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Long Text", "Long");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyLongText, descriptor)

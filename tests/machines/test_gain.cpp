/*
 * The plug-in of the plain gain and delay machine, which changes nothing in GainMachine.
 */
#include "tests/machines/test_gain.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Test Gain", "Gain");
}

YORL_MACHINE_EXPORTS(yorl::test::TestGain, descriptor)

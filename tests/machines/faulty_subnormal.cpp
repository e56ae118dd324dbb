/*
 * A plug-in whose one-pole filter decays through silence into subnormal values.
 */
#include "tests/machines/realtime_faults.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Subnormal", "Subnrm");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultySubnormal, descriptor)

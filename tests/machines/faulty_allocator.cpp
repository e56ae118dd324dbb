/*
 * A plug-in whose ProcessBlock frees and reallocates its scratch storage on every call.
 */
#include "tests/machines/test_gain.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Allocator", "Alloc");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyAllocator, descriptor)

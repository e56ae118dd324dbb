/*
 * A plug-in that answers every parameter index but 0 with the delay's text.
 */
#include "tests/machines/test_gain.h"

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Texts", "Texts");
}

YORL_MACHINE_EXPORTS(yorl::test::FaultyTexts, descriptor)

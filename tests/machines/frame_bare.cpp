/*
 * A plug-in that pairs FrameBare with the two-parameter probe descriptor.
 */
#include "tests/machines/frame_probe.h"

YORL_MACHINE_EXPORTS(yorl::test::FrameBare, yorl::test::probeDescriptor)

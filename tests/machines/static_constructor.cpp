// A plug-in with a static object whose value is worked out when the library loads: the Win32 entry
// point runs no such code, so this plug-in must refuse to load.
#include <cstdlib>

#include "tests/machines/frame_probe.h"

int loadTimeSeed = std::rand();

YORL_MACHINE_EXPORTS(yorl::test::FrameBare, yorl::test::probeDescriptor)

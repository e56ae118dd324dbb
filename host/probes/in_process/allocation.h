// Counts, and on request refuses, the allocations that plug-in code makes in this process while
// the probe is armed.
//
// On Windows the probe replaces the heap functions that a loaded module imports from msvcrt.dll
// (`AttachToModule`); natively it replaces the process's malloc family, so that it sees every
// allocation of the process while armed, apart from those made under a HostAllocationScope. The
// native probe is left out of sanitizer builds, whose runtime owns malloc (YORL_NO_ALLOCATION_PROBE).
// Nothing here knows plug-in libraries: host/probes/allocation.h routes a library's counting here
// or to the bridge that runs it.
#pragma once

#include <string>

namespace yorl::probes::in_process {

// Marks the host's own allocations on this thread while a plug-in's are counted. Header-only, so
// that the host can mark its allocations without linking the probe.
class HostAllocationScope {
 public:
  HostAllocationScope() { ++depth_; }
  ~HostAllocationScope() { --depth_; }
  HostAllocationScope(const HostAllocationScope&) = delete;
  HostAllocationScope& operator=(const HostAllocationScope&) = delete;
  static bool Active() { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

namespace allocation {

struct Counts {
  long allocations;  // asked for, refused ones included
  long releases;     // non-null blocks given back
};

// Whether this build carries the probe.
bool Available();
#if defined(_WIN32)
// Routes the module's msvcrt.dll heap calls through the probe; false with a reason, which `name`
// opens, when it imports none.
bool AttachToModule(void* module, const std::string& name, std::string* error);
#endif
// Starts counting. Allocations from the `refuseFrom`-th one on (counting from 0) fail; -1 refuses none.
void Arm(long refuseFrom = -1);
// Stops counting and returns what was counted while armed.
Counts Disarm();

}  // namespace allocation
}  // namespace yorl::probes::in_process

// A plug-in whose every ProcessBlock reads through a null reference: a command that plays it
// (plot) ends with the line of the crash, whichever host runs it.
#include "tests/machines/test_gain.h"

namespace {

struct FaultyProcessCrash : yorl::test::GainMachine<FaultyProcessCrash> {
  bool ProcessBlock(float*, int32_t, int32_t) {
    static const float* volatile missing = nullptr;
    return *missing > 0.0f;
  }
};

constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Faulty Process Crash", "Crash");

}  // namespace

YORL_MACHINE_EXPORTS(FaultyProcessCrash, descriptor)

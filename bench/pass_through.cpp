// A machine that leaves its input as it is: rendered through yorl-host it measures the host's own
// cost (reading, the blocks of each tick, writing), the plain copy that bench/compare_tools.sh
// takes from each tool's time.
#include "frame/machine_base.h"

namespace yorl {
namespace {

struct PassThrough : MachineBase {
  uint8_t noValues = 0;  // no parameters, so no value block to speak of
  PassThrough() : MachineBase(&MachineTable<PassThrough>::operations, &noValues) {}

  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    if (mode == 0) return false;
    if ((mode & ModeInput) == 0) {
      for (int32_t i = 0; i < count; ++i) samples[i] = 0.0f;
    }
    return (mode & ModeOutput) != 0;
  }
};

constexpr MachineDescriptor passThroughDescriptor = {
    MachineKindEffect, MachineInterfaceVersion, 0, 0, 0, 0, 0, nullptr, 0, nullptr,
    "Pass Through",    "Pass",                  "Yorl", nullptr};

}  // namespace
}  // namespace yorl

YORL_MACHINE_EXPORTS(yorl::PassThrough, yorl::passThroughDescriptor)

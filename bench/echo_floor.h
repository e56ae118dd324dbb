// The echo's floor, for the cases of machine_timing and machine_bench and for editions_bench: the
// machine's own kernel at one width doing exactly a train's widenings, multiplies and adds for
// every output sample, its taps reading one small buffer that stays in the first-level cache.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/cases.h"
#include "machines/sprunde/echo_kernel.h"

namespace yorl::bench {

// The gains of a train, worked out as the machine does; its distances do not matter to the floor.
std::vector<double> EchoTrainGains(int32_t attenuation, int32_t delaySamples);

// `storeFirst` as the machine's groups do for the train (only the farthest trains read first);
// with `exact`, the exact kernel.
std::unique_ptr<Processor> EchoFloorOf(EchoWidth width, const std::vector<double>& gains, bool storeFirst, bool exact);

}  // namespace yorl::bench

// Both machines under failing allocations and under the worst input: nothing crashes, nothing
// leaks, and the output stays finite and within a bound worked out from the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "machines/tavrin/coefficient_filter.h"
#include "host/probes/allocation.h"
#include "tests/test_support.h"

namespace yorl::test {
namespace {

namespace probe = probes::allocation;

class AllocationFailure : public ::testing::TestWithParam<std::string> {};

// Refuses the first, then the second, ... allocation of a machine's whole life, until a machine
// comes through; every refusal must give a null machine with everything taken so far given back,
// and the machine that comes through must give back all it took when destroyed.
TEST_P(AllocationFailure, EachAllocationRefusedInTurnGivesNullAndLeaksNothing) {
  if (!probe::Available()) GTEST_SKIP() << "no allocation probe in this build";
  auto library = OpenPlugin(DeliverablePath(GetParam()));
  ASSERT_TRUE(library);
  std::string error;
  ASSERT_TRUE(probe::Attach(*library, &error)) << error;
  for (long refuse = 0;; ++refuse) {
    ASSERT_LT(refuse, 16) << "a machine takes more storage than expected";
    probe::Arm(refuse);
    MachineBase* machine = library->createMachine()();
    if (machine == nullptr) {
      probe::Counts counts = probe::Disarm();
      EXPECT_EQ(counts.allocations, refuse + 1) << "refusing allocation " << refuse;
      EXPECT_EQ(counts.releases, refuse) << "refusing allocation " << refuse << " leaked";
      continue;
    }
    HostTiming timing{0, 0, 0, 2756};
    host::RecordingServices services;
    machine->timing = &timing;
    machine->services = &services;
    machine->operations->Initialize(machine, 0);
    machine->operations->ApplyParameters(machine);
    float samples[64] = {1.0f};
    machine->operations->ProcessBlock(machine, samples, 64, ModeInput | ModeOutput);
    machine->operations->Destroy(machine, DestroyFreeStorage);
    probe::Counts counts = probe::Disarm();
    EXPECT_EQ(counts.allocations, refuse) << "a machine that came through asked for more";
    EXPECT_EQ(counts.releases, counts.allocations) << "destruction leaked";
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, AllocationFailure, ::testing::ValuesIn(MachinePlugins()),
                         [](const auto& info) { return MachineTestName(info.param); });

// The filter is y = B(z)/A(z) x. For |x| <= 1, |y| <= (|b0| + |b1| + |b2|) * sum |h|, where h is the
// impulse response of 1/A(z): finite because both poles lie inside the unit circle for every
// reachable setting. The input x[n] = sign of the all-pole response read backwards comes close
// to that bound, so the machine is driven with it and must stay below it (with room for float
// rounding, which the same sum amplifies).
TEST(BoundedOutput, FilterStaysWithinTheBoundOfItsCoefficients) {
  auto library = OpenPlugin(DeliverablePath("Yorl Tavrin"));
  ASSERT_TRUE(library);
  std::mt19937 random(1234);
  std::uniform_int_distribution<uint32_t> raw(0, 65534);
  for (int trial = 0; trial < 40; ++trial) {
    auto machine = StartMachine(*library);
    std::vector<std::optional<uint32_t>> values = {raw(random), raw(random), raw(random), raw(random), raw(random)};
    // Poles close to the circle make the longest and loudest responses; keep the signal short enough.
    machine->Apply(values);
    const CoefficientFilter& s = StateOf<CoefficientFilter>(*machine);
    std::vector<double> h = {1.0, -static_cast<double>(s.a1)};
    double sum = 2.0;
    for (size_t n = 2; n < 400000; ++n) {
      h.push_back(-s.a1 * h[n - 1] - s.a2 * h[n - 2]);
      if (std::fabs(h[n]) < 1e-12 && std::fabs(h[n - 1]) < 1e-12) break;
    }
    sum = 0.0;
    for (double v : h) sum += std::fabs(v);
    double feedForward = std::fabs(s.b0) + std::fabs(s.b1) + std::fabs(s.b2);
    double bound = feedForward * sum;
    std::vector<float> signal(h.size() + 2);
    for (size_t n = 0; n < signal.size(); ++n) {
      size_t back = signal.size() - 1 - n;
      signal[n] = back < h.size() && h[back] < 0 ? -1.0f : 1.0f;
    }
    machine->ProcessBlock(signal.data(), static_cast<int32_t>(signal.size()), ModeInput | ModeOutput);
    for (float y : signal) {
      ASSERT_TRUE(std::isfinite(y));
      ASSERT_LE(std::fabs(y), bound * (1.0 + 1e-6 * sum) + 1e-6) << "trial " << trial;
    }
  }
}

// The echo has no feedback: |y| <= |x| + sum of the train's gains < 1 / (1 - r) for |x| <= 1,
// that is below 4 at the largest declared Attenuation (192, r = 3/4). A steady input of 1 reaches
// the sum exactly once the ring is full.
TEST(BoundedOutput, EchoStaysBelowOneOverOneMinusR) {
  auto library = OpenPlugin(DeliverablePath("Yorl Sprunde"));
  ASSERT_TRUE(library);
  struct Case {
    uint32_t deltaT, attenuation;
  };
  for (Case c : {Case{65534, 192}, Case{4096, 128}, Case{1, 192}, Case{30000, 100}}) {
    auto machine = StartMachine(*library);
    machine->Apply({c.deltaT, c.attenuation});
    std::vector<float> ones(352800 + 1000, 1.0f);
    machine->ProcessBlock(ones.data(), static_cast<int32_t>(ones.size()), ModeInput | ModeOutput);
    double r = c.attenuation / 256.0;
    for (float y : ones) {
      ASSERT_TRUE(std::isfinite(y));
      ASSERT_LT(y, 1.0 / (1.0 - r)) << c.deltaT << " " << c.attenuation;
    }
  }
}

}  // namespace
}  // namespace yorl::test

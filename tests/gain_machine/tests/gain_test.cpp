// The gain through its plug-in, driven as the host drives it.
#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <vector>

#include "machines/gain/gain.h"
#include "tests/test_support.h"

namespace yorl::test {
namespace {

TEST(GainTest, EverySampleTimesItsFactorBitForBit) {
  auto library = OpenPlugin(DeliverablePath("Yorl Gain"));
  ASSERT_TRUE(library);
  auto machine = StartMachine(*library);
  ASSERT_TRUE(machine);
  // Before any value is applied the factor is already unity.
  EXPECT_EQ(machine->ParameterText(0, 0), "1.0000");
  const std::vector<float> input = {0.5f, -0.25f, 1e-30f, -3.0f};
  for (uint32_t raw : {0u, 1u, 16384u, 32768u, 65534u}) {
    machine->Apply({raw});
    std::vector<float> samples = input;
    ASSERT_TRUE(machine->ProcessBlock(samples.data(), static_cast<int32_t>(samples.size()), ModeInput | ModeOutput));
    for (size_t i = 0; i < input.size(); ++i) {
      // Bits are compared because == would take -0.0 for 0.0: with raw 0, the input -0.25 gives
      // -0.0, and that sign has to survive.
      EXPECT_EQ(std::bit_cast<uint32_t>(samples[i]), std::bit_cast<uint32_t>(input[i] * GainOfRaw(raw))) << raw;
    }
  }
  machine->Apply({std::nullopt});  // noValue keeps the factor
  // The loop ended on 65534, and 65534 / 32768 = 1.99994, which four decimals show as 1.9999. A
  // reset to unity would read 1.0000.
  EXPECT_EQ(machine->ParameterText(0, 0), "1.9999");
}

}  // namespace
}  // namespace yorl::test

// The coefficient filter through its plug-in, driven as the host drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/reference/filter_reference.h"
#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/named_settings.h"
#include "host/probes/in_process/float_status.h"
#include "tests/test_support.h"

namespace yorl::test {
namespace {

// One value block as the host writes it: a raw value, or none for the parameter's noValue.
using Values = std::vector<std::optional<uint32_t>>;
constexpr std::nullopt_t none = std::nullopt;

const Values defaults = {49152, 65534, 32767, 32767, 16384};

// The machine's coefficients (b0, a1, b1, a2, b2) and history (x1, x2, y1, y2).
std::vector<float> CoefficientsOf(const host::InProcessMachine& machine) {
  const CoefficientFilter& s = StateOf<CoefficientFilter>(machine);
  return {s.b0, s.a1, s.b1, s.a2, s.b2};
}
std::vector<float> HistoryOf(const host::InProcessMachine& machine) {
  const CoefficientFilter& s = StateOf<CoefficientFilter>(machine);
  return {s.x1, s.x2, s.y1, s.y2};
}

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Equal bit for bit, so that -0.0 and 0.0 differ; printed as hex floats.
::testing::AssertionResult SameBits(const std::vector<float>& actual, const std::vector<float>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " values, expected " << expected.size();
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    if (Bits(actual[i]) != Bits(expected[i])) {
      return ::testing::AssertionFailure() << "value " << i << ": " << std::hexfloat << actual[i] << ", expected "
                                           << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// One block with the floating-point status flags cleared: the denormal-operand and underflow flags
// it raised (probes::in_process::float_status). The caller's control bits must come back as they
// went in.
uint32_t SubnormalFlagsOfBlock(host::InProcessMachine& machine, float* samples, int32_t count, int32_t mode,
                               bool* result = nullptr) {
  namespace fs = probes::in_process::float_status;
  const fs::Watch watch;
  const bool returned = machine.ProcessBlock(samples, count, mode);
  const fs::Observation seen = watch.End();
  EXPECT_FALSE(seen.controlChanged()) << "floating-point control bits changed";
  if (result != nullptr) *result = returned;
  return seen.flags;
}

const std::vector<float> startingCoefficients = {1.0f, 0.999969482421875f, -1.0f, 0.0f, 0.0f};
const std::vector<float> emptyHistory = {0.0f, 0.0f, 0.0f, 0.0f};

// One value block of random raw values, each field its noValue one time in three, applied to the
// machine and to the plain filter alike.
template <class Uniform>
void ApplyRandomValues(host::InProcessMachine& machine, reference::FilterReference& plain, Uniform& uniform) {
  Values values(5);
  uint32_t raw[5];
  for (int i = 0; i < 5; ++i) {
    raw[i] = uniform(0, 2) == 0 ? 65535 : uniform(0, 65534);
    if (raw[i] != 65535) values[i] = raw[i];
  }
  machine.Apply(values);
  plain.ApplyParameters(raw);
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = OpenPlugin(DeliverablePath("Yorl Tavrin"));
    ASSERT_TRUE(library);
  }
  std::unique_ptr<host::InProcessMachine> Start() {
    auto machine = StartMachine(*library);
    EXPECT_TRUE(machine);
    return machine;
  }
  std::vector<std::optional<std::string>> Texts(host::InProcessMachine& machine, int32_t value = 0) {
    std::vector<std::optional<std::string>> texts;
    for (int32_t i = 0; i < 5; ++i) texts.push_back(machine.ParameterText(i, value));
    return texts;
  }
  std::unique_ptr<host::InProcessLibrary> library;
};

TEST_F(FilterTest, DescriptorAndValueBlock) {
  const MachineDescriptor& d = *library->getInfo()();
  EXPECT_EQ(&d, library->getInfo()());
  EXPECT_EQ(d.kind, 2);
  EXPECT_EQ(d.interfaceVersion, 12);
  EXPECT_EQ(d.reservedA | d.reservedB | d.reservedC | d.reservedD, 0u);
  EXPECT_EQ(d.parameterCount, 5);
  EXPECT_EQ(d.extraCount, 0);
  EXPECT_EQ(d.extraList, nullptr);
  EXPECT_STREQ(d.name, "Yorl Tavrin");
  EXPECT_STREQ(d.shortName, "Tvr");
  EXPECT_STREQ(d.author, "Yorl");
  EXPECT_EQ(d.commands, nullptr);

  struct Expected {
    const char* name;
    const char* description;
    int32_t defaultValue;
  };
  const Expected expected[] = {
      {"b0", "Order-0 mathematical term (~DryThru)", 49152},
      {"a1 % 1+a2", "First order mathematical term (~Cutoff)", 65534},
      {"b1", "First order mathematical term (~filter mode)", 32767},
      {"a2", "Second order mathematical term", 32767},
      {"b2", "Second order mathematical term", 16384},
  };
  for (int i = 0; i < 5; ++i) {
    const ParameterDescriptor& p = *d.parameters[i];
    EXPECT_EQ(p.type, 3) << i;
    EXPECT_STREQ(p.name, expected[i].name);
    EXPECT_STREQ(p.description, expected[i].description);
    EXPECT_EQ(p.minValue, 0) << i;
    EXPECT_EQ(p.maxValue, 65534) << i;
    EXPECT_EQ(p.noValue, 65535) << i;
    EXPECT_EQ(p.flags, 2u) << i;
    EXPECT_EQ(p.defaultValue, expected[i].defaultValue) << i;
    EXPECT_EQ(library->fields()[i].offset, 2 * i);
  }
  EXPECT_EQ(d.parameters[3]->description, d.parameters[4]->description);  // one text, shared

  auto machine = Start();
  EXPECT_EQ(machine->machine()->values, &StateOf<CoefficientFilter>(*machine).parameterValues);
}

TEST_F(FilterTest, StartingStateFromCreationAndAgainAtEveryInitialize) {
  auto machine = library->NewInProcessMachine(2756);
  ASSERT_TRUE(machine);
  EXPECT_TRUE(SameBits(CoefficientsOf(*machine), startingCoefficients)) << "created";
  EXPECT_TRUE(SameBits(HistoryOf(*machine), emptyHistory)) << "created";

  // Initialize resets coefficients and history, never the host's value block.
  machine->Initialize();
  machine->Apply(defaults);
  std::vector<float> block = {0.5f, -0.25f, 1.0f};
  machine->ProcessBlock(block.data(), 3, ModeInput | ModeOutput);
  machine->Initialize(12345);
  EXPECT_TRUE(SameBits(CoefficientsOf(*machine), startingCoefficients)) << "initialised again";
  EXPECT_TRUE(SameBits(HistoryOf(*machine), emptyHistory)) << "initialised again";
  const CoefficientFilter::ParameterValues& v = StateOf<CoefficientFilter>(*machine).parameterValues;
  EXPECT_EQ((std::array<uint32_t, 5>{v.b0, v.a1, v.b1, v.a2, v.b2}),
            (std::array<uint32_t, 5>{49152, 65534, 32767, 32767, 16384}));
}

// Value blocks applied in turn to the starting state, and the coefficients and texts they leave.
TEST_F(FilterTest, ApplyParametersGivesTheseCoefficientsBitForBit) {
  struct Case {
    const char* what;
    std::vector<Values> valueBlocks;
    std::vector<float> coefficients;  // b0, a1, b1, a2, b2
    std::array<const char*, 5> texts;
  };
  const Case cases[] = {
      {"starting state", {}, startingCoefficients, {"1.0000", "1.0000", "-1.0000", "0.0000", "0.0000"}},
      {"every field noValue", {{none, none, none, none, none}}, startingCoefficients,
       {"1.0000", "1.0000", "-1.0000", "0.0000", "0.0000"}},
      // a2's step rescales the a1 that a1's step has just set: (1 - 2^-15)^2, rounded.
      {"the defaults in one call", {defaults}, {1.00006103515625f, 0.99993896484375f, 0.0f, 0.0f, -0.99993896484375f},
       {"1.0001", "0.9999", "0.0000", "0.0000", "-0.9999"}},
      {"a2 49151 alone", {{none, none, none, 49151, none}}, {1.0f, 1.4999237060546875f, -1.0f, 0.5f, 0.0f},
       {"1.0000", "0.9999", "-1.0000", "0.5000", "0.0000"}},
      {"a1 49151 alone", {{none, 49151, none, none, none}}, {1.0f, 0.5f, -1.0f, 0.0f, 0.0f},
       {"1.0000", "0.5000", "-1.0000", "0.0000", "0.0000"}},
      {"a1 49151 with a2 49151", {{none, 49151, none, 49151, none}}, {1.0f, 0.7499847412109375f, -1.0f, 0.5f, 0.0f},
       {"1.0000", "0.5000", "-1.0000", "0.5000", "0.0000"}},
      // The a2 in force when a1 is set is the one before the call.
      {"a1 49151 after a2 49151", {{none, none, none, 49151, none}, {none, 49151, none, none, none}},
       {1.0f, 0.75f, -1.0f, 0.5f, 0.0f}, {"1.0000", "0.5000", "-1.0000", "0.5000", "0.0000"}},
      {"a2 32767 once", {{none, none, none, 32767, none}}, {1.0f, 0.99993896484375f, -1.0f, 0.0f, 0.0f},
       {"1.0000", "0.9999", "-1.0000", "0.0000", "0.0000"}},
      {"a2 32767 twice", {{none, none, none, 32767, none}, {none, none, none, 32767, none}},
       {1.0f, 0.999908447265625f, -1.0f, 0.0f, 0.0f}, {"1.0000", "0.9999", "-1.0000", "0.0000", "0.0000"}},
      {"a2 0", {{none, none, none, 0, none}}, {1.0f, 0.0f, -1.0f, -0.999969482421875f, 0.0f},
       {"1.0000", "0.0000", "-1.0000", "-1.0000", "0.0000"}},
      {"a1 stays zero through later a2 values",
       {{none, none, none, 0, none}, {none, none, none, 49151, none}, {none, none, none, 65534, none}},
       {1.0f, 0.0f, -1.0f, 0.999969482421875f, 0.0f}, {"1.0000", "0.0000", "-1.0000", "1.0000", "0.0000"}},
      {"a1 set again after a2 0", {{none, none, none, 0, none}, {none, 40000, none, none, none}},
       {1.0f, 0x1.c41p-18f, -1.0f, -0.999969482421875f, 0.0f}, {"1.0000", "0.2207", "-1.0000", "-1.0000", "0.0000"}},
      {"a2 0 with a negative a1 leaves a negative zero", {{none, 0, none, none, none}, {none, none, none, 0, none}},
       {1.0f, -0.0f, -1.0f, -0.999969482421875f, 0.0f}, {"1.0000", "-0.0000", "-1.0000", "-1.0000", "0.0000"}},
      {"b0 65534", {{65534, none, none, none, none}}, {1.99993896484375f, 0.999969482421875f, -1.0f, 0.0f, 0.0f},
       {"1.9999", "1.0000", "-1.0000", "0.0000", "0.0000"}},
      {"b0 0", {{0, none, none, none, none}}, {-1.99993896484375f, 0.999969482421875f, -1.0f, 0.0f, 0.0f},
       {"-1.9999", "1.0000", "-1.0000", "0.0000", "0.0000"}},
      {"b1 and b2 at both ends", {{none, none, 65534, none, 0}},
       {1.0f, 0.999969482421875f, 1.99993896484375f, 0.0f, -1.99993896484375f},
       {"1.0000", "1.0000", "1.9999", "0.0000", "-1.9999"}},
      {"the smallest steps", {{32768, 32766, 32766, 32768, 32768}},
       {0x1p-14f, -0x1p-15f, -0x1p-14f, 0x1p-15f, 0x1p-14f}, {"0.0001", "-0.0000", "-0.0001", "0.0000", "0.0001"}},
      // Index 1 divides in double; in float it would show -0.6860.
      {"a1 10286 with a2 43825", {{none, 10286, none, 43825, none}}, {1.0f, -0x1.d5cb5p-1f, -1.0f, 0x1.599p-2f, 0.0f},
       {"1.0000", "-0.6861", "-1.0000", "0.3375", "0.0000"}},
      // Exact halves of the last decimal go to the even digit, the same natively and in the DLL.
      {"ties in the fourth decimal", {{33279, none, 35327, 33791, none}},
       {0.03125f, 0x1.07fbfp+0f, 0.15625f, 0.03125f, 0.0f}, {"0.0312", "0.9999", "0.1562", "0.0312", "0.0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto machine = Start();
    for (const Values& values : c.valueBlocks) machine->Apply(values);
    EXPECT_TRUE(SameBits(CoefficientsOf(*machine), c.coefficients));
    EXPECT_TRUE(SameBits(HistoryOf(*machine), emptyHistory));
    // The hosts' model of the same arithmetic (named_settings.h) agrees bit for bit.
    FilterCoefficients model = coefficientFilterStartingState;
    for (const Values& values : c.valueBlocks) {
      uint32_t raw[5];
      for (int i = 0; i < 5; ++i) raw[i] = values[i].value_or(65535);
      model = CoefficientsAfterApplying(model, raw);
    }
    EXPECT_TRUE(SameBits({model.b0, model.a1, model.b1, model.a2, model.b2}, c.coefficients)) << "model";
    const std::vector<std::optional<std::string>> texts(c.texts.begin(), c.texts.end());
    EXPECT_EQ(Texts(*machine), texts);
    if (!c.valueBlocks.empty()) {
      // The block is only read: it still holds what the host wrote last.
      const CoefficientFilter::ParameterValues& v = StateOf<CoefficientFilter>(*machine).parameterValues;
      const uint32_t held[] = {v.b0, v.a1, v.b1, v.a2, v.b2};
      for (int i = 0; i < 5; ++i) EXPECT_EQ(held[i], c.valueBlocks.back()[i].value_or(65535)) << "field " << i;
    }
  }
}

// Every raw value of each parameter alone, from the starting state: the declared quantity is the
// coefficient the machine stores (for "a1 % 1+a2" with a2 at 0, a1 itself is the fraction).
TEST_F(FilterTest, DeclaredQuantitiesAreTheStoredCoefficients) {
  ASSERT_EQ(std::size(coefficientFilterQuantities), 5u);
  const MachineDescriptor& descriptor = library->descriptor();
  auto machine = Start();
  for (int p = 0; p < 5; ++p) {
    const ParameterQuantity& q = coefficientFilterQuantities[p];
    EXPECT_STREQ(q.parameterName, descriptor.parameters[p]->name);
    const ParameterDescriptor& d = *descriptor.parameters[p];
    for (uint32_t raw = static_cast<uint32_t>(d.minValue); raw <= static_cast<uint32_t>(d.maxValue); ++raw) {
      machine->Initialize();
      Values values(5, none);
      values[p] = raw;
      machine->Apply(values);
      const float stored = CoefficientsOf(*machine)[p];
      ASSERT_EQ(Bits(stored), Bits(static_cast<float>(QuantityOfRaw(q, raw)))) << q.parameterName << " = " << raw;
      ASSERT_EQ(static_cast<double>(stored), QuantityOfRaw(q, raw)) << "exact in float: " << q.parameterName;
      if (raw % 4099 == 0) {
        ASSERT_EQ(NearestRaw(q, QuantityOfRaw(q, raw), d.minValue, d.maxValue), raw);
      }
    }
  }
}

TEST_F(FilterTest, ParameterTextShowsTheAppliedCoefficientOnly) {
  auto machine = Start();
  machine->Apply({65534, none, none, 49151, none});
  const std::vector<std::optional<std::string>> applied = {"1.9999", "0.9999", "-1.0000", "0.5000", "0.0000"};
  for (int32_t value : {0, 1, 32767, 65534, 65535, -1, INT32_MIN}) {
    EXPECT_EQ(Texts(*machine, value), applied) << "value " << value;
  }

  // Any other index gives null and leaves the text of the call before in place.
  const char* text = machine->RawParameterText(0);
  for (int32_t index : {5, 6, 1000, INT32_MAX, -1, -5, INT32_MIN}) {
    EXPECT_EQ(machine->RawParameterText(index, 0), nullptr) << "index " << index;
  }
  EXPECT_STREQ(text, "1.9999");

  // Two machines of one plug-in write into the same buffer.
  auto other = Start();
  other->Apply({0, none, none, none, none});
  EXPECT_EQ(other->RawParameterText(0), text);
  EXPECT_STREQ(text, "-1.9999");
}

// Blocks through the machine: the buffer and result of each, and the history they leave.
TEST_F(FilterTest, ProcessBlockGivesTheseSamplesResultsAndHistory) {
  struct Block {
    std::vector<float> samples;
    int32_t mode;
    std::vector<float> expected;
    bool result;
    std::optional<Values> valuesFirst = std::nullopt;  // a value block applied before this block
  };
  struct Case {
    const char* what;
    std::vector<Values> valueBlocks;
    std::vector<Block> blocks;
    std::vector<float> history;  // x1, x2, y1, y2
  };
  const int32_t both = ModeInput | ModeOutput;
  const std::vector<float> impulse = {1, 0, 0, 0, 0, 0};
  // From the third sample on each output is -(1 - 2^-15) times the one before, rounded.
  const std::vector<float> impulseResponse = {1.0f,
                                              -1.999969482421875f,
                                              1.999908447265625f,
                                              -1.999847412109375f,
                                              1.999786376953125f,
                                              -1.999725341796875f};
  const std::vector<float> impulseHistory = {0.0f, 0.0f, -1.999725341796875f, 1.999786376953125f};
  // A first block leaving history x1 0, x2 1, y1 -1.999969482421875, y2 1.
  const Block prepare = {{1, 0}, both, {1.0f, -1.999969482421875f}, true};
  // Loud negative outputs from input history alone: a1 = a2 = 0, b1 = b2 = -1.99993896484375.
  const Values feedForwardOnly = {none, 32767, 0, 32767, 0};
  const Case cases[] = {
      {"unit impulse from the starting state", {}, {{impulse, both, impulseResponse, true}}, impulseHistory},
      {"the same impulse in blocks of 1, 2 and 3",
       {},
       {{{1}, both, {1.0f}, true},
        {{0, 0}, both, {-1.999969482421875f, 1.999908447265625f}, true},
        {{0, 0, 0}, both, {-1.999847412109375f, 1.999786376953125f, -1.999725341796875f}, true}},
       impulseHistory},
      {"unit impulse with the defaults' coefficients",
       {defaults},
       {{impulse, both, {1.00006103515625f, -1.0f, 0, 0, 0, 0}, true}},
       emptyHistory},
      {"input alone", {}, {{{1, 2, 3}, ModeInput, {1, 2, 3}, false}}, {3.0f, 2.0f, 0.0f, 0.0f}},
      {"input alone, then output",
       {},
       {{{1, 2, 3}, ModeInput, {1, 2, 3}, false}, {{0}, both, {-3.0f}, true}},
       {0.0f, 3.0f, -3.0f, 0.0f}},
      {"output alone from the starting state", {}, {{{0.5f, -0.25f, 1}, ModeOutput, {0, 0, 0}, true}}, emptyHistory},
      // The mode table, from the same history.
      {"mode 0", {}, {prepare, {{0.5f, 0.25f}, 0, {0.5f, 0.25f}, false}}, {0.0f, 1.0f, -1.999969482421875f, 1.0f}},
      {"neither bit", {}, {prepare, {{0.5f, 0.25f}, 4, {0.5f, 0.25f}, false}}, {0.0f, 0.0f, -1.999969482421875f, 1.0f}},
      {"ModeInput", {}, {prepare, {{0.5f, 0.25f}, 1, {0.5f, 0.25f}, false}}, {0.25f, 0.5f, -1.999969482421875f, 1.0f}},
      {"ModeInput and another bit",
       {},
       {prepare, {{0.5f, 0.25f}, 5, {0.5f, 0.25f}, false}},
       {0.25f, 0.5f, -1.999969482421875f, 1.0f}},
      {"ModeOutput",
       {},
       {prepare, {{0.5f, 0.25f}, 2, {1.999908447265625f, -1.999847412109375f}, true}},
       {0.0f, 0.0f, -1.999847412109375f, 1.999908447265625f}},
      {"ModeOutput and another bit",
       {},
       {prepare, {{0.5f, 0.25f}, 6, {1.999908447265625f, -1.999847412109375f}, true}},
       {0.0f, 0.0f, -1.999847412109375f, 1.999908447265625f}},
      {"both bits",
       {},
       {prepare, {{0.5f, 0.25f}, 3, {2.499908447265625f, -2.7498321533203125f}, true}},
       {0.25f, 0.5f, -2.7498321533203125f, 2.499908447265625f}},
      {"both bits and another",
       {},
       {prepare, {{0.5f, 0.25f}, 7, {2.499908447265625f, -2.7498321533203125f}, true}},
       {0.25f, 0.5f, -2.7498321533203125f, 2.499908447265625f}},
      // Output was written, so the result is true however loud and negative the block ends.
      {"ModeOutput ending in two loud negative samples",
       {feedForwardOnly},
       {{{8, 8}, ModeInput, {8, 8}, false}, {{0.5f, 0.5f}, ModeOutput, {-31.9990234375f, -15.99951171875f}, true}},
       {0.0f, 0.0f, -15.99951171875f, -31.9990234375f}},
      {"the same in one-sample blocks",
       {feedForwardOnly},
       {{{8, 8}, ModeInput, {8, 8}, false},
        {{9}, ModeOutput, {-31.9990234375f}, true},
        {{9}, ModeOutput, {-15.99951171875f}, true}},
       {0.0f, 0.0f, -15.99951171875f, -31.9990234375f}},
      // The exact sum is 1 + 2^-24 + 2^-53 + 2^-60, just above a tie between two floats. Taken first,
      // b2 x2 = 2^-54 and b0 x = 2^-54 + 2^-60 add up to enough to survive b1 x1 = 1 and round up;
      // after it (b0 x, b1 x1, b2 x2) each would be lost and the tie would go down to 1.
      {"terms summed in their order",
       {{32799, 32767, 32767, 32767, 32767}},
       {{{0x1p-40f, 1}, both, {0x1p-49f, 0x1p-9f}, true},
        {{0x1.04p-40f}, both, {0x1.000002p+0f}, true, Values{32768, 32766, 49151, none, 32768}}},
       {0x1.04p-40f, 1.0f, 0x1.000002p+0f, 0x1p-9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto machine = Start();
    for (const Values& values : c.valueBlocks) machine->Apply(values);
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      if (c.blocks[i].valuesFirst) machine->Apply(*c.blocks[i].valuesFirst);
      const Block& b = c.blocks[i];
      std::vector<float> samples = b.samples;
      EXPECT_EQ(machine->ProcessBlock(samples.data(), samples.size(), b.mode), b.result) << "block " << i;
      EXPECT_TRUE(SameBits(samples, b.expected)) << "block " << i;
    }
    EXPECT_TRUE(SameBits(HistoryOf(*machine), c.history));
  }
}

TEST_F(FilterTest, ACountOfZeroReadsAndWritesNothing) {
  auto machine = Start();
  std::vector<float> block = {1, 0.5f};
  machine->ProcessBlock(block.data(), 2, ModeInput | ModeOutput);
  const std::vector<float> history = HistoryOf(*machine);
  for (int32_t mode : {0, 1, 2, 3, 4}) {
    machine->ProcessBlock(nullptr, 0, mode);  // any read or write faults
    EXPECT_TRUE(SameBits(HistoryOf(*machine), history)) << "mode " << mode;
  }
}

// Raw values from the whole field, the edges weighted up, in long runs of blocks: the poles of
// 1 + a1 z^-1 + a2 z^-2 stay inside the unit circle whatever the host writes.
TEST_F(FilterTest, PolesStayInsideTheUnitCircleForAnyRawValues) {
  std::mt19937 random(2);
  auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
  const uint32_t edges[] = {0, 1, 32766, 32767, 32768, 65533, 65534, 65535};
  for (int run = 0; run < 20; ++run) {
    auto machine = Start();
    const CoefficientFilter& state = StateOf<CoefficientFilter>(*machine);
    for (int step = 0; step < 1000; ++step) {
      Values block(5);
      for (auto& field : block) field = uniform(0, 2) == 0 ? edges[uniform(0, 7)] : uniform(0, 65535);
      machine->Apply(block);
      ASSERT_LT(std::fabs(state.a2), 1.0f) << "run " << run << " step " << step;
      ASSERT_LT(std::fabs(state.a1), state.a2 + 1.0) << "run " << run << " step " << step;
    }
  }
}

// A direct-form-I section in double precision, started from the machine's coefficients and history.
struct Reference {
  double b0, a1, b1, a2, b2, x1, x2, y1, y2;
  double terms = 0;  // sum of the magnitudes of the last sample's terms
  explicit Reference(const CoefficientFilter& s)
      : b0(s.b0), a1(s.a1), b1(s.b1), a2(s.a2), b2(s.b2), x1(s.x1), x2(s.x2), y1(s.y1), y2(s.y2) {}
  double Step(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    terms = std::fabs(b0 * x) + std::fabs(b1 * x1) + std::fabs(b2 * x2) + std::fabs(a1 * y1) + std::fabs(a2 * y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The plain step-by-step filter of the benchmarks as an oracle: random value blocks, each field
// in 0..65534 or noValue, between random blocks of noise and of silence, in every mode. The
// coefficients after each value block, and the samples, result and history after each block, are
// its bits. Long stretches of silence take the output down through the subnormal range to zero,
// and no block raises the denormal-operand or underflow flag.
TEST_F(FilterTest, GivesThePlainFiltersBitsForRandomValuesAndBlocks) {
  std::mt19937 random(11);
  auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  auto machine = Start();
  reference::FilterReference plain;
  long subnormals = 0;
  for (int step = 0; step < 3000; ++step) {
    if (uniform(0, 3) == 0) {
      ApplyRandomValues(*machine, plain, uniform);
      ASSERT_TRUE(SameBits(CoefficientsOf(*machine), {plain.b0, plain.a1, plain.b1, plain.a2, plain.b2}))
          << "step " << step;
    }
    const bool silence = uniform(0, 2) == 0;
    const int32_t count = static_cast<int32_t>(uniform(1, 1u << uniform(0, silence ? 14 : 11)));
    const uint32_t pick = uniform(0, 9);
    const int32_t mode = pick < 6 ? (silence ? ModeOutput : ModeInput | ModeOutput) : static_cast<int32_t>(pick - 6);
    std::vector<float> block(count);
    for (float& sample : block) sample = silence ? 0.0f : noise(random);
    std::vector<float> expected = block;
    const bool result = plain.ProcessBlock(expected.data(), count, mode);
    bool returned = false;
    ASSERT_EQ(SubnormalFlagsOfBlock(*machine, block.data(), count, mode, &returned), 0u) << "step " << step;
    ASSERT_EQ(returned, result) << "step " << step << ", mode " << mode;
    ASSERT_TRUE(SameBits(block, expected)) << "step " << step << ", block of " << count << ", mode " << mode;
    ASSERT_TRUE(SameBits(HistoryOf(*machine), {plain.x1, plain.x2, plain.y1, plain.y2})) << "step " << step;
    for (float y : block) subnormals += std::fpclassify(y) == FP_SUBNORMAL;
  }
  EXPECT_GT(subnormals, 1000);
}

// Random value blocks, several applied in a row, between stretches of a random signal filtered
// in blocks of random length. Over each stretch the machine's output differs from the reference's
// only by its own roundings (half a float step of each output, and the double sums) carried
// through the recursion: at sample n of the stretch at most sum_{k<=n} |h[k]| times the largest
// rounding so far, h being the impulse response of 1 / (1 + a1 z^-1 + a2 z^-2).
TEST_F(FilterTest, MatchesADirectFormIReferenceWithinFloatRounding) {
  std::mt19937 random(3);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
  auto machine = Start();
  const CoefficientFilter& state = StateOf<CoefficientFilter>(*machine);
  long checked = 0;
  for (int stretch = 0; stretch < 300; ++stretch) {
    for (int applies = uniform(1, 3); applies > 0; --applies) {
      Values block(5);
      for (auto& field : block) {
        if (uniform(0, 2) != 0) field = uniform(0, 65534);
      }
      machine->Apply(block);
    }
    Reference reference(state);
    double h1 = 0, h0 = 1, gain = 0;  // h[n-1], h[n] and sum_{k<=n} |h[k]|
    double rounding = 0;              // the largest rounding bound so far
    const int length = uniform(200, 3000);
    for (int done = 0; done < length;) {
      const int count = std::min(length - done, uniform(1, 1 << uniform(0, 10)));
      std::vector<float> block(count);
      for (float& sample : block) sample = signal(random);
      std::vector<float> input = block;
      ASSERT_TRUE(machine->ProcessBlock(block.data(), count, ModeInput | ModeOutput));
      for (int i = 0; i < count; ++i) {
        const double y = reference.Step(input[i]);
        gain += std::fabs(h0);
        const double h = -reference.a1 * h0 - reference.a2 * h1;
        h1 = h0;
        h0 = h;
        rounding = std::max(rounding, 0x1p-24 * std::fabs(block[i]) + 0x1p-149 + 0x1p-48 * 2 * reference.terms);
        ASSERT_LE(std::fabs(block[i] - y), 1.001 * gain * rounding)
            << "stretch " << stretch << ", sample " << done + i << ": machine " << block[i] << ", reference " << y
            << ", coefficients " << reference.b0 << " " << reference.a1 << " " << reference.b1 << " " << reference.a2
            << " " << reference.b2;
      }
      done += count;
      checked += count;
    }
  }
  EXPECT_GT(checked, 300000);
}

uint32_t RawOf(const std::optional<uint32_t>& value) { return value.value_or(reference::FilterReference::NoValue); }

// An impulse, then 1,200 blocks of silence of one host tick each, at settings whose tails reach
// the subnormal range: no block raises the denormal-operand or underflow flag, and every output
// is the plain filter's. Silence comes as output alone and as input of zeros, in turn.
TEST_F(FilterTest, TailsOfSilenceRaiseNoSubnormalFlagsAndKeepThePlainBits) {
  const Values settings[] = {
      {none, none, none, none, none},       // the starting state: +-2^-135 for ever
      {none, none, none, 49151, none},      // poles near -1 and at -0.5: down to zeros
      {none, 0, none, none, none},          // a pole near +1: -2^-135 for ever
      {none, 20000, none, 63000, none},     // a resonant pair, cycling at +-2^-149
      {none, 60000, none, 30000, none},     // a negative a2
      {40000, 50000, 20000, 60000, 10000},  // every coefficient, ending in -0 or 2^-148
      {20000, 40000, 60000, 50000, 30000},  // subnormals and zeros of both signs
  };
  const int32_t tick = 2756;
  for (const Values& values : settings) {
    for (float impulse : {1.0f, 1e-30f}) {
      SCOPED_TRACE(::testing::Message() << "values " << RawOf(values[0]) << " " << RawOf(values[1]) << " "
                                        << RawOf(values[2]) << " " << RawOf(values[3]) << " " << RawOf(values[4])
                                        << ", impulse " << impulse);
      auto machine = Start();
      machine->Apply(values);
      reference::FilterReference plain;
      const uint32_t raw[5] = {RawOf(values[0]), RawOf(values[1]), RawOf(values[2]), RawOf(values[3]),
                               RawOf(values[4])};
      plain.ApplyParameters(raw);
      long subnormals = 0;
      std::vector<float> block(tick);
      for (int b = 0; b <= 1200; ++b) {
        std::fill(block.begin(), block.end(), 0.0f);
        if (b == 0) block[0] = impulse;
        const int32_t mode = b % 2 == 0 ? ModeInput | ModeOutput : ModeOutput;
        std::vector<float> expected = block;
        plain.ProcessBlock(expected.data(), tick, mode);
        ASSERT_EQ(SubnormalFlagsOfBlock(*machine, block.data(), tick, mode), 0u) << "block " << b;
        ASSERT_TRUE(SameBits(block, expected)) << "block " << b;
        for (float y : block) subnormals += std::fpclassify(y) == FP_SUBNORMAL;
      }
      EXPECT_TRUE(SameBits(HistoryOf(*machine), {plain.x1, plain.x2, plain.y1, plain.y2}));
      EXPECT_GT(subnormals, 0);
    }
  }
}

// "a2" = 1 applied again and again halves a1 each time (the fraction a1 / (1 + a2) by v / (v + 1)),
// down into the subnormal range: the block widens that coefficient without raising a flag either.
TEST_F(FilterTest, ASubnormalCoefficientRaisesNoFlagsAndKeepsThePlainBits) {
  auto machine = Start();
  reference::FilterReference plain;
  const uint32_t raw[5] = {65535, 65535, 65535, 1, 65535};
  for (int i = 0; i < 120; ++i) {
    machine->Apply({none, none, none, 1, none});
    plain.ApplyParameters(raw);
  }
  ASSERT_EQ(std::fpclassify(StateOf<CoefficientFilter>(*machine).a1), FP_SUBNORMAL);
  ASSERT_TRUE(SameBits(CoefficientsOf(*machine), {plain.b0, plain.a1, plain.b1, plain.a2, plain.b2}));
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (int b = 0; b < 20; ++b) {
    std::vector<float> block(2756, 0.0f);
    if (b < 10) {
      for (float& s : block) s = noise(random);
    }
    const int32_t mode = b < 10 || b % 2 == 0 ? ModeInput | ModeOutput : ModeOutput;
    std::vector<float> expected = block;
    plain.ProcessBlock(expected.data(), 2756, mode);
    ASSERT_EQ(SubnormalFlagsOfBlock(*machine, block.data(), 2756, mode), 0u) << "block " << b;
    ASSERT_TRUE(SameBits(block, expected)) << "block " << b;
  }
}

// Inputs at the edges of the subnormal range through b0 = 1/2 alone, and through -1/2: each output
// is half the input, rounded to nearest with ties to even, across the boundary of the normal range
// (carrying into the exponent) and down to a zero of the input's sign.
TEST_F(FilterTest, OutputsBelowTheNormalRangeRoundAsFloatsDo) {
  struct Edge {
    uint32_t input, half;
  };
  const Edge edges[] = {
      {0x00000001, 0x00000000},  // half a step: a tie, to zero
      {0x80000001, 0x80000000},
      {0x00000003, 0x00000002},  // 1.5 steps to 2
      {0x00000005, 0x00000002},  // 2.5 steps to 2
      {0x80000007, 0x80000004},  // 3.5 steps to 4
      {0x007fffff, 0x00400000},  // the largest subnormal
      {0x00800000, 0x00400000},  // the smallest normal
      {0x00800001, 0x00400000},
      {0x80800003, 0x80400002},
      {0x00fffffe, 0x007fffff},  // exact, the largest subnormal
      {0x00ffffff, 0x00800000},  // a tie that carries into the exponent: the smallest normal
      {0x80ffffff, 0x80800000},
      {0x01000000, 0x00800000},  // exact, the smallest normal
      {0x0d000000, 0x0c800000},
      {0x3f800000, 0x3f000000},
  };
  for (const auto& [b0, sign] : {std::pair<uint32_t, uint32_t>{40959, 0}, {24575, 0x80000000u}}) {
    SCOPED_TRACE(::testing::Message() << "b0 " << b0);
    auto machine = Start();
    machine->Apply({b0, 32767, 32767, 32767, 32767});  // a1 = b1 = a2 = b2 = 0
    std::vector<float> block, expected;
    for (const Edge& edge : edges) {
      block.push_back(std::bit_cast<float>(edge.input));
      expected.push_back(std::bit_cast<float>(edge.half ^ sign));
    }
    ASSERT_EQ(SubnormalFlagsOfBlock(*machine, block.data(), block.size(), ModeInput | ModeOutput), 0u);
    EXPECT_TRUE(SameBits(block, expected));
  }
}

// Random value blocks between random blocks of samples mostly near and inside the subnormal range
// (subnormals, the smallest normals, zeros of both signs, magnitudes from 2^-149 to 1), in every
// mode: the plain filter's bits, and no block raises the denormal-operand or underflow flag.
TEST_F(FilterTest, SubnormalInputsRaiseNoFlagsAndKeepThePlainBits) {
  std::mt19937 random(17);
  auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
  auto sample = [&]() -> float {
    const uint32_t sign = uniform(0, 1) << 31;
    switch (uniform(0, 5)) {
      case 0:
      case 1: return std::bit_cast<float>(sign | uniform(1, 0x007fffff));               // subnormal
      case 2: return std::bit_cast<float>(sign | uniform(0x00800000, 0x02ffffff));      // smallest normals
      case 3: return std::bit_cast<float>(sign | (uniform(0, 1) ? 0u : uniform(1, 3)));  // zero, or nearly
      case 4: return std::bit_cast<float>(sign | uniform(0, 0x3f7fffff));               // 0 to 1, by exponent
      default: return 0.0f;
    }
  };
  auto machine = Start();
  reference::FilterReference plain;
  long subnormalInputs = 0, subnormalOutputs = 0;
  for (int step = 0; step < 3000; ++step) {
    if (uniform(0, 3) == 0) ApplyRandomValues(*machine, plain, uniform);
    const int32_t count = static_cast<int32_t>(uniform(1, 1u << uniform(0, 10)));
    const uint32_t pick = uniform(0, 9);
    const int32_t mode = pick < 6 ? ModeInput | ModeOutput : static_cast<int32_t>(pick - 6);
    std::vector<float> block(count);
    for (float& s : block) {
      s = sample();
      subnormalInputs += std::fpclassify(s) == FP_SUBNORMAL;
    }
    std::vector<float> expected = block;
    const bool result = plain.ProcessBlock(expected.data(), count, mode);
    bool returned = false;
    ASSERT_EQ(SubnormalFlagsOfBlock(*machine, block.data(), count, mode, &returned), 0u) << "step " << step;
    ASSERT_EQ(returned, result) << "step " << step;
    ASSERT_TRUE(SameBits(block, expected)) << "step " << step << ", block of " << count << ", mode " << mode;
    ASSERT_TRUE(SameBits(HistoryOf(*machine), {plain.x1, plain.x2, plain.y1, plain.y2})) << "step " << step;
    for (float y : block) subnormalOutputs += std::fpclassify(y) == FP_SUBNORMAL;
  }
  EXPECT_GT(subnormalInputs, 100000);
  EXPECT_GT(subnormalOutputs, 10000);
}

// One sample that is not finite, or that overflows to infinity on the way in, in a block between
// blocks of noise: that block is the plain filter's (its outputs from the bad sample on not finite,
// with both bits), the history is empty after it, and every later block is finite and, bit for bit,
// what the plain filter started from an empty history with the same coefficients gives.
TEST_F(FilterTest, ANonFiniteSampleIsForgottenAfterItsBlock) {
  const Values starting = {none, none, none, none, none};
  const Values lowPass = {32819, 211, 32872, 64616, 32819};
  const float max = std::numeric_limits<float>::max();
  const int32_t both = ModeInput | ModeOutput;
  struct Case {
    const char* what;
    Values values;
    std::vector<float> bad;  // written into the block from `at` on; the output is not finite from its last on
    int32_t at;
    int32_t mode = ModeInput | ModeOutput;
  };
  const Case cases[] = {
      {"NaN", starting, {std::bit_cast<float>(0x7fc00000u)}, 10},
      {"-NaN", lowPass, {std::bit_cast<float>(0xffc00000u)}, 10},
      {"a quiet NaN with a payload", defaults, {std::bit_cast<float>(0x7fd23456u)}, 0},
      {"a signalling NaN with a payload, last in its block", lowPass, {std::bit_cast<float>(0xff800001u)}, 63},
      {"+inf", starting, {std::numeric_limits<float>::infinity()}, 31},
      {"-inf", lowPass, {-std::numeric_limits<float>::infinity()}, 31},
      {"the largest float times b0 = 1 + 2^-14", defaults, {max}, 20},
      {"the largest floats, opposite signs, in the sum", starting, {3e38f, -3e38f}, 40},
      {"NaN with input alone", defaults, {std::bit_cast<float>(0x7fc00000u)}, 62, ModeInput},
      {"+inf with input alone", starting, {std::numeric_limits<float>::infinity()}, 63, ModeInput},
  };
  std::mt19937 random(23);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  auto noiseBlock = [&](size_t count) {
    std::vector<float> block(count);
    for (float& sample : block) sample = noise(random);
    return block;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t raw[5];
    for (int i = 0; i < 5; ++i) raw[i] = RawOf(c.values[i]);
    auto machine = Start();
    machine->Apply(c.values);
    reference::FilterReference plain;
    plain.ApplyParameters(raw);

    // A block of noise first, so that the history that is dropped is not empty.
    std::vector<float> block = noiseBlock(100), expected = block;
    plain.ProcessBlock(expected.data(), 100, both);
    machine->ProcessBlock(block.data(), 100, both);
    ASSERT_TRUE(SameBits(block, expected));

    block = noiseBlock(64);
    std::copy(c.bad.begin(), c.bad.end(), block.begin() + c.at);
    const int32_t firstNonFinite = c.at + static_cast<int32_t>(c.bad.size()) - 1;
    expected = block;
    plain.ProcessBlock(expected.data(), 64, c.mode);
    EXPECT_EQ(machine->ProcessBlock(block.data(), 64, c.mode), c.mode == both);
    for (int32_t i = 0; i < 64; ++i) {
      EXPECT_TRUE(Bits(block[i]) == Bits(expected[i]) || (std::isnan(block[i]) && std::isnan(expected[i])))
          << "sample " << i << ": " << block[i] << ", expected " << expected[i];
      if (c.mode == both) {
        EXPECT_EQ(std::isfinite(block[i]), i < firstNonFinite) << "sample " << i;
      }
    }
    EXPECT_TRUE(SameBits(HistoryOf(*machine), emptyHistory));

    reference::FilterReference fresh;
    fresh.ApplyParameters(raw);
    for (size_t count : {1, 2, 2756, 7, 300}) {
      block = noiseBlock(count);
      expected = block;
      fresh.ProcessBlock(expected.data(), count, both);
      ASSERT_TRUE(machine->ProcessBlock(block.data(), count, both));
      EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float y) { return std::isfinite(y); }));
      ASSERT_TRUE(SameBits(block, expected)) << "block of " << count;
    }
    EXPECT_TRUE(SameBits(HistoryOf(*machine), {fresh.x1, fresh.x2, fresh.y1, fresh.y2}));
  }
}

}  // namespace
}  // namespace yorl::test

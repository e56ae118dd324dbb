// The frame, proven on the two test machines before any real machine stands on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/probes/allocation.h"
#include "tests/machines/frame_probe.h"
#include "tests/test_support.h"

namespace yorl::test {
namespace {

// Every test gets freshly opened libraries. The machines a test makes are locals of its body, so
// they are gone before these libraries are.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe = OpenPlugin(TestPluginPath("frame-probe"));
    bare = OpenPlugin(TestPluginPath("frame-bare"));
    // A fatal failure here keeps the test body from running, which is why the tests use both
    // pointers without checking them.
    ASSERT_TRUE(probe && bare);
  }
  std::unique_ptr<host::InProcessLibrary> probe, bare;
};

#ifdef _WIN32
// The DLLs start at an entry point of their own, which runs no static constructors: a plug-in that
// has one fails to load rather than run with an object that was never made.
TEST(FrameEntryTest, APluginWithAStaticConstructorIsRefused) {
  std::string error;
  EXPECT_EQ(host::InProcessLibrary::Open(TestPluginPath("static-constructor"), &error), nullptr);
  // A refusal must also say why: a null library with an empty message would fail here.
  EXPECT_NE(error, "");
}
#endif

TEST_F(FrameTest, GetInfoReturnsTheSameConstantDescriptor) {
  const MachineDescriptor* first = probe->getInfo()();
  const MachineDescriptor* second = probe->getInfo()();
  // Compared by address, not by content: a descriptor built anew for each call would fail even
  // with equal fields.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->kind, 2);
  EXPECT_EQ(first->interfaceVersion, 12);
  EXPECT_EQ(first->parameterCount, 2);
  EXPECT_EQ(first->extraCount, 0);
  EXPECT_EQ(first->extraList, nullptr);
  EXPECT_STREQ(first->author, "Yorl");
  EXPECT_EQ(first->commands, nullptr);
}

TEST_F(FrameTest, ValueBlockIsPackedInParameterOrder) {
  ASSERT_EQ(probe->fields().size(), 2u);
  EXPECT_EQ(probe->fields()[0].offset, 0);
  EXPECT_EQ(probe->fields()[0].width, 2);
  EXPECT_EQ(probe->fields()[1].offset, 2);
  EXPECT_EQ(probe->fields()[1].width, 1);
  // Two bytes plus one byte, with no padding: a plain struct of the same fields would be rounded
  // up to 4.
  EXPECT_EQ(probe->valueBlockSize(), 3);
}

TEST_F(FrameTest, EachCreateMachineGivesANewMachineWithItsOwnValueBlock) {
  MachineBase* a = probe->createMachine()();
  MachineBase* b = probe->createMachine()();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  for (MachineBase* m : {a, b}) {
    auto* begin = reinterpret_cast<char*>(m);
    auto* values = static_cast<char*>(m->values);
    // The block has to lie inside the machine's own object, past the base part, with its 3 bytes
    // ending before the object does. Two machines therefore can't share one.
    EXPECT_GE(values, begin + sizeof(MachineBase));
    EXPECT_LE(values + 3, begin + sizeof(FrameProbe));
    EXPECT_EQ(values, reinterpret_cast<char*>(&static_cast<FrameProbe*>(m)->parameterValues));
  }
  // These machines came straight from createMachine, with no wrapper to own them, so the test has
  // to destroy them and free their storage itself.
  a->operations->Destroy(a, DestroyFreeStorage);
  b->operations->Destroy(b, DestroyFreeStorage);
}

TEST_F(FrameTest, BareMachineAnswersEveryOperationWithItsDefault) {
  auto machine = StartMachine(*bare);
  ASSERT_TRUE(machine);
  const MachineOperations& ops = machine->operations();
  MachineBase* m = machine->machine();
  machine->Apply({1, 2});
  float samples[4] = {0.25f, -0.5f, 1.0f, 2.0f};
  for (int32_t mode : {0, ModeInput, ModeOutput, ModeInput | ModeOutput, 4}) {
    EXPECT_FALSE(machine->ProcessBlock(samples, 4, mode)) << "mode " << mode;
  }
  // All the calls above used this one buffer, so a write by any of them would show here. Answering
  // false means the samples were left as they were.
  EXPECT_EQ(std::vector<float>(samples, samples + 4), (std::vector<float>{0.25f, -0.5f, 1.0f, 2.0f}));
  for (int32_t index : {-1, 0, 1, 2, 1000}) EXPECT_EQ(machine->RawParameterText(index, 7), nullptr);
  machine->RunCommand(0);
  EXPECT_TRUE(machine->messages().empty());
  EXPECT_FALSE(ops.HostHookA(m, 1, 2, 3, 4));
  ops.HostHookB(m);
  ops.HostHookC(m, 1);
  ops.HostHookD(m);
  ops.HostHookE(m, 1);
  ops.HostHookF(m, 1);
  EXPECT_FALSE(ops.HostHookG(m, 1));
  ops.HostHookH(m, 1, 2, 3);
  ops.HostHookI(m, 1);
  EXPECT_EQ(ops.HostHookJ(m), 0u);
  EXPECT_FALSE(ops.HostHookK(m, 1, 2, 3));
  ops.HostHookL(m);
  EXPECT_EQ(ops.HostHookM(m, 1), -1);
}

// Value written into one field, and whether the machine then applied it.
struct NoChangeCase {
  int parameter;
  uint32_t raw;
  bool applied;
};

// The value just below each noValue (65534, 254) and zero are ordinary values. Only 65535 in the
// word and 255 in the byte mean "no change", so each width has its own marker.
TEST_F(FrameTest, OnlyNoValueLeavesAParameterUnchanged) {
  const NoChangeCase cases[] = {
      {0, 65534, true}, {0, 65535, false}, {0, 0, true},   {0, 1000, true},
      {1, 254, true},   {1, 255, false},   {1, 0, true},
  };
  for (const NoChangeCase& c : cases) {
    // A new machine for each case, so that the counters start from zero and can be compared with 0
    // or 1.
    auto machine = StartMachine(*probe);
    ASSERT_TRUE(machine);
    // The entry that isn't set stays empty, and the check on the other counter shows that its
    // parameter was not applied.
    std::vector<std::optional<uint32_t>> values(2);
    values[c.parameter] = c.raw;
    machine->Apply(values);
    const FrameProbe& state = StateOf<FrameProbe>(*machine);
    int32_t applied = c.parameter == 0 ? state.wordApplied : state.byteApplied;
    int32_t other = c.parameter == 0 ? state.byteApplied : state.wordApplied;
    EXPECT_EQ(applied, c.applied ? 1 : 0) << "parameter " << c.parameter << " raw " << c.raw;
    EXPECT_EQ(other, 0);
    if (c.applied) {
      EXPECT_EQ(c.parameter == 0 ? state.lastWord : state.lastByte, c.raw);
    }
  }
}

TEST_F(FrameTest, AFieldLeftHoldingAValueIsAppliedAgain) {
  auto machine = StartMachine(*probe);
  machine->Apply({500, std::nullopt});
  // The first call wrote 500 and applied it; this one applies without writing, and the count
  // reaches 2. The machine does not clear a field it has used, so whoever drives it must put
  // noValue back to avoid a repeat.
  machine->ApplyParameters();  // the block still holds 500
  EXPECT_EQ(StateOf<FrameProbe>(*machine).wordApplied, 2);
  EXPECT_EQ(StateOf<FrameProbe>(*machine).byteApplied, 0);
}

TEST_F(FrameTest, MachinesOfOnePluginShareValueText) {
  auto first = StartMachine(*probe);
  auto second = StartMachine(*probe);
  first->Apply({111, std::nullopt});
  second->Apply({222, std::nullopt});
  const char* a = first->RawParameterText(0);
  const char* b = second->RawParameterText(0);
  // The text lives in one buffer for both machines, so asking the second replaced the first one's
  // "111" with "222". A caller that needs a text for longer has to copy it before asking again.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "222");
  // The parameters are 0 and 1, so index 2 is the first one out of range.
  EXPECT_EQ(second->RawParameterText(2), nullptr);
  EXPECT_STREQ(a, "222");  // a null answer leaves the buffer alone
}

TEST_F(FrameTest, DestroyWithoutTheFreeFlagCleansUpOnlyAndReturnsTheMachine) {
  MachineBase* machine = probe->createMachine()();
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->operations->Destroy(machine, 0), machine);
  // std::free accepts only storage from the malloc family, so this test also holds the frame to
  // that way of allocating.
  std::free(machine);  // the storage is still ours to give back
}

class FrameAllocationTest : public FrameTest {
 protected:
  void SetUp() override {
    // The base opens the library that the probe is then attached to, so it has to run first.
    FrameTest::SetUp();
    if (!probes::allocation::Available()) GTEST_SKIP() << "no allocation probe in this build";
    std::string error;
    ASSERT_TRUE(probes::allocation::Attach(*probe, &error)) << error;
  }
};

TEST_F(FrameAllocationTest, CreateMachineGivesNullWhenNoStorageCanBeHad) {
  probes::allocation::Arm(0);
  MachineBase* machine = probe->createMachine()();
  auto counts = probes::allocation::Disarm();
  EXPECT_EQ(machine, nullptr);
  // The refused request is counted too: 1 means that creation asked once, got nothing and did not
  // try again.
  EXPECT_EQ(counts.allocations, 1);
}

TEST_F(FrameAllocationTest, DestructionGivesTheStorageBack) {
  probes::allocation::Arm();
  MachineBase* machine = probe->createMachine()();
  ASSERT_NE(machine, nullptr);
  // The storage is gone by the time this returns, so the pointer may be compared but no longer
  // followed.
  EXPECT_EQ(machine->operations->Destroy(machine, DestroyFreeStorage), machine);
  auto counts = probes::allocation::Disarm();
  EXPECT_EQ(counts.allocations, 1);
  EXPECT_EQ(counts.releases, 1);
}

}  // namespace
}  // namespace yorl::test

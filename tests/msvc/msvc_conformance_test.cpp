// Every operation of each machine's table called as an MSVC host calls it: through an MSVC class
// with virtual functions, each call checked for a balanced stack and for its result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/msvc/msvc_caller.h"
#include "host/wire/host_hooks.h"
#include "tests/test_support.h"

namespace yorl::test {
namespace {

TEST(MsvcConformanceChecker, SeesAnUnbalancedCall) {
  EXPECT_EQ(MsvcImbalancedCallDelta(), -4);
}

// Calls all 19 entries of a freshly initialised machine whose every operation is the default,
// apart from those listed as replaced; checks only what holds for every machine. The hooks are
// called in table order between the named operations, each with the arguments 1, 2, 3, 4 (as many
// as it takes), and must give the frame's defaults: false, 0, or -1 for HostHookM.
void DriveEveryOperation(host::InProcessLibrary& library) {
  auto hosted = library.NewInProcessMachine(2756);
  ASSERT_TRUE(hosted);
  void* m = hosted->machine();
  int delta = 99;
  MsvcInitialize(m, 0x12345678u, &delta);
  EXPECT_EQ(delta, 0) << "Initialize";
  MsvcApplyParameters(m, &delta);
  EXPECT_EQ(delta, 0) << "ApplyParameters";
  float samples[8] = {0.5f, 0.25f, 0.0f, -1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(MsvcProcessBlock(m, samples, 8, 0, &delta), 0);
  EXPECT_EQ(delta, 0) << "ProcessBlock";
  EXPECT_FLOAT_EQ(samples[0], 0.5f);
  const unsigned arguments[4] = {1, 2, 3, 4};
  for (const wire::HostHookInfo& hook : wire::hostHooks) {
    if (hook.entry == 9) {  // RunCommand sits between HostHookD and HostHookE
      char message[256];
      MsvcRunCommandWithServices(m, 0, message, sizeof message, &delta);
      EXPECT_EQ(delta, 0) << "RunCommand";
    }
    if (hook.entry == 15) {  // and ParameterText between HostHookI and HostHookJ
      EXPECT_EQ(MsvcParameterText(m, -1, 0, &delta), nullptr);
      EXPECT_EQ(delta, 0) << "ParameterText";
      EXPECT_EQ(MsvcParameterText(m, library.descriptor().parameterCount, 0, &delta), nullptr);
    }
    delta = 99;
    unsigned expected = hook.result == wire::HookResultSigned ? static_cast<unsigned>(-1) : 0u;
    EXPECT_EQ(MsvcCallHostHook(m, hook.entry, arguments, &delta), expected) << hook.name;
    EXPECT_EQ(delta, 0) << hook.name;
  }
  // An entry that is no host hook is not called.
  for (int entry : {0, 1, 8, 14, 19}) {
    delta = 99;
    EXPECT_EQ(MsvcCallHostHook(m, entry, arguments, &delta), 0u) << entry;
    EXPECT_EQ(delta, 0) << entry;
  }
}

// Creates a machine, initialises it and deletes it with MSVC's `delete`.
void DeleteThroughVirtualDestructor(host::InProcessLibrary& library) {
  MachineBase* machine = library.createMachine()();
  ASSERT_NE(machine, nullptr);
  int delta = 99;
  MsvcInitialize(machine, 0, &delta);
  MsvcDelete(machine, &delta);
  EXPECT_EQ(delta, 0) << "destructor";
}

class MsvcConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(MsvcConformance, EveryOperationKeepsTheStackBalanced) {
  auto library = OpenPlugin(GetParam());
  ASSERT_TRUE(library);
  DriveEveryOperation(*library);
  DeleteThroughVirtualDestructor(*library);
}

TEST(MsvcConformanceProbe, ResultsAndArgumentsArriveIntact) {
  auto library = OpenPlugin(TestPluginPath("frame-probe"));
  ASSERT_TRUE(library);
  auto hosted = StartMachine(*library);
  hosted->WriteValues({65534, 254});
  int delta = 99;
  MsvcApplyParameters(hosted->machine(), &delta);
  const char* text = MsvcParameterText(hosted->machine(), 0, 12345, &delta);
  EXPECT_EQ(delta, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "65534");
  EXPECT_STREQ(MsvcParameterText(hosted->machine(), 1, -7, &delta), "254");
}

// The echo's one command shows the about text through the host's own MSVC object, whatever the index.
TEST(MsvcConformanceSprunde, AboutReachesTheHostsShowMessage) {
  auto library = OpenPlugin(DeliverablePath("Yorl Sprunde"));
  ASSERT_TRUE(library);
  auto hosted = StartMachine(*library);
  for (int index : {0, 5}) {
    char message[256] = {};
    int delta = 99;
    EXPECT_EQ(MsvcRunCommandWithServices(hosted->machine(), index, message, sizeof message, &delta), 1);
    EXPECT_EQ(delta, 0);
    EXPECT_STREQ(message, "Yorl Sprunde - A tribute to Velquist, coded in Dec.2000");
  }
  int delta = 99;
  EXPECT_STREQ(MsvcParameterText(hosted->machine(), 1, 0, &delta), "50.0%");
  float samples[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(MsvcProcessBlock(hosted->machine(), samples, 4, ModeInput | ModeOutput, &delta), 1);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(MsvcProcessBlock(hosted->machine(), samples, 4, ModeInput, &delta), 0);
}

// The filter's recursion through MSVC calls: the unit impulse from the starting state, bit for bit.
TEST(MsvcConformanceTavrin, ImpulseResponseAndTexts) {
  auto library = OpenPlugin(DeliverablePath("Yorl Tavrin"));
  ASSERT_TRUE(library);
  auto hosted = StartMachine(*library);
  float samples[6] = {1, 0, 0, 0, 0, 0};
  int delta = 99;
  EXPECT_EQ(MsvcProcessBlock(hosted->machine(), samples, 6, ModeInput | ModeOutput, &delta), 1);
  EXPECT_EQ(delta, 0);
  const float expected[6] = {1.0f, -1.999969482421875f, 1.999908447265625f,
                             -1.999847412109375f, 1.999786376953125f, -1.999725341796875f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(samples[i], expected[i]) << "sample " << i;
  // Loud negative output ending the block still reports that output was written.
  float loud[2] = {-20.0f, -20.0f};
  EXPECT_EQ(MsvcProcessBlock(hosted->machine(), loud, 2, ModeOutput, &delta), 1);
  EXPECT_STREQ(MsvcParameterText(hosted->machine(), 2, 0, &delta), "-1.0000");
  EXPECT_EQ(MsvcParameterText(hosted->machine(), 5, 0, &delta), nullptr);
}

INSTANTIATE_TEST_SUITE_P(TestMachines, MsvcConformance,
                         ::testing::Values(TestPluginPath("frame-probe"), TestPluginPath("frame-bare")));
std::vector<std::string> DeliverablePaths() {
  std::vector<std::string> paths;
  for (const std::string& plugin : MachinePlugins()) paths.push_back(DeliverablePath(plugin));
  return paths;
}
INSTANTIATE_TEST_SUITE_P(Deliverables, MsvcConformance, ::testing::ValuesIn(DeliverablePaths()));

}  // namespace
}  // namespace yorl::test

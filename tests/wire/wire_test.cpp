// The descriptor codec: every descriptor shape that our machines and the test machines have, and
// the odd ones a DLL may give, comes back field for field; words cut short are refused. And the
// spin of either side of a channel around runs of ticks.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/machines/frame_probe.h"
#include "tests/machines/test_gain.h"
#include "tests/test_support.h"
#include "host/wire/channel_layout.h"
#include "host/wire/descriptor_codec.h"
#include "host/wire/host_hooks.h"

namespace yorl::test {
namespace {

using wire::DecodedDescriptor;

// A text as it should arrive: null stays null, a longer one is cut at the limit.
void ExpectSameText(const char* sent, const char* got, const std::string& what) {
  if (sent == nullptr) {
    EXPECT_EQ(got, nullptr) << what;
    return;
  }
  ASSERT_NE(got, nullptr) << what;
  EXPECT_EQ(std::string(got), std::string(sent, strnlen(sent, wire::TextLimit))) << what;
}

void ExpectSameDescriptor(const MachineDescriptor& sent, const MachineDescriptor& got) {
  EXPECT_EQ(got.kind, sent.kind);
  EXPECT_EQ(got.interfaceVersion, sent.interfaceVersion);
  EXPECT_EQ(got.reservedA, sent.reservedA);
  EXPECT_EQ(got.reservedB, sent.reservedB);
  EXPECT_EQ(got.reservedC, sent.reservedC);
  EXPECT_EQ(got.parameterCount, sent.parameterCount);
  EXPECT_EQ(got.reservedD, sent.reservedD);
  EXPECT_EQ(got.extraCount, sent.extraCount);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(got.extraList), reinterpret_cast<uintptr_t>(sent.extraList) & 0xffffffffu);
  ExpectSameText(sent.name, got.name, "name");
  ExpectSameText(sent.shortName, got.shortName, "shortName");
  ExpectSameText(sent.author, got.author, "author");
  ExpectSameText(sent.commands, got.commands, "commands");
  ASSERT_EQ(got.parameters == nullptr, sent.parameters == nullptr);
  bool usable = sent.parameterCount >= 0 && sent.parameterCount <= wire::MaximumParameters && sent.parameters != nullptr;
  if (!usable) {
    // Entries cross only for a list that a host takes.
    if (got.parameters != nullptr) {
      EXPECT_EQ(got.parameters[0], nullptr);
    }
    return;
  }
  for (int32_t i = 0; i < sent.parameterCount; ++i) {
    const ParameterDescriptor* s = sent.parameters[i];
    const ParameterDescriptor* g = got.parameters[i];
    const std::string what = "parameter " + std::to_string(i);
    ASSERT_EQ(g == nullptr, s == nullptr) << what;
    if (s == nullptr) continue;
    EXPECT_EQ(g->type, s->type) << what;
    ExpectSameText(s->name, g->name, what + " name");
    ExpectSameText(s->description, g->description, what + " description");
    EXPECT_EQ(g->minValue, s->minValue) << what;
    EXPECT_EQ(g->maxValue, s->maxValue) << what;
    EXPECT_EQ(g->noValue, s->noValue) << what;
    EXPECT_EQ(g->flags, s->flags) << what;
    EXPECT_EQ(g->defaultValue, s->defaultValue) << what;
  }
}

void ExpectRoundTrip(const MachineDescriptor& sent, const std::string& shape) {
  SCOPED_TRACE(shape);
  std::vector<uint32_t> words;
  wire::Encode(sent, words);
  DecodedDescriptor decoded;
  ASSERT_TRUE(decoded.Decode(words.data(), words.size()));
  ExpectSameDescriptor(sent, decoded.descriptor());
  // Every shorter run of the same words is a descriptor cut short.
  for (std::size_t count = 0; count < words.size(); ++count) {
    DecodedDescriptor cut;
    EXPECT_FALSE(cut.Decode(words.data(), count)) << count << " of " << words.size() << " words";
  }
}

TEST(DescriptorCodec, OurMachinesComeBackFieldForField) {
  for (const char* name : {"Yorl Tavrin", "Yorl Sprunde"}) {
    auto library = OpenPlugin(DeliverablePath(name));
    ASSERT_TRUE(library);
    ExpectRoundTrip(library->descriptor(), name);
  }
  ExpectRoundTrip(probeDescriptor, "frame probe");
  ExpectRoundTrip(GainDescriptor("Test Gain", "Gain"), "test gain");
}

TEST(DescriptorCodec, OddShapesComeBackAsTheyWere) {
  const std::string longText(wire::TextLimit + 100, 'x');
  const std::string limitText(wire::TextLimit, 'y');
  const ParameterDescriptor extremes = {INT32_MIN, "", limitText.c_str(), INT32_MIN, INT32_MAX, -1, 0xffffffffu, INT32_MAX};
  const ParameterDescriptor unnamed = {ParameterTypeByte, nullptr, nullptr, 0, 255, 255, 0, 0};
  const ParameterDescriptor* withHole[] = {&extremes, nullptr, &unnamed};
  const ParameterDescriptor* many[300] = {};
  for (auto& p : many) p = &unnamed;
  auto shape = [](int32_t count, const ParameterDescriptor* const* list) {
    MachineDescriptor d = GainDescriptor("Odd", "Odd");
    d.parameterCount = count;
    d.parameters = list;
    return d;
  };
  struct Case {
    const char* shape;
    MachineDescriptor descriptor;
  };
  std::vector<Case> cases = {
      {"no parameters, no list", shape(0, nullptr)},
      {"no parameters, an empty list", shape(0, withHole)},
      {"a count without a list", shape(3, nullptr)},
      {"a missing entry, null and empty texts, extreme values", shape(3, withHole)},
      {"the most parameters a host takes", shape(wire::MaximumParameters, many)},
      {"more parameters than a host takes", shape(300, many)},
      {"a negative count", shape(-1, withHole)},
  };
  MachineDescriptor texts = shape(1, withHole);
  texts.name = nullptr;
  texts.shortName = "";
  texts.author = longText.c_str();
  texts.commands = "Reset\nRandomise";
  texts.reservedA = 0xdeadbeef;
  texts.extraCount = 7;
  texts.extraList = reinterpret_cast<const void*>(uintptr_t{0x12345678});
  cases.push_back({"null, empty, longest and cut texts, reserved words, an extra list", texts});
  for (const Case& c : cases) ExpectRoundTrip(c.descriptor, c.shape);
}

TEST(DescriptorCodec, ACountLargerThanTheWordsLeftIsRefused) {
  std::vector<uint32_t> words;
  wire::Encode(GainDescriptor("Test Gain", "Gain"), words);
  // The parameter list's count follows the seven numbers and the list's presence.
  ASSERT_EQ(words[8], 2u);
  words[8] = 0x7fffffff;
  DecodedDescriptor decoded;
  EXPECT_FALSE(decoded.Decode(words.data(), words.size()));
}

// Words that are not the encoder's (a plug-in can write over the channel): a list with fewer
// entries than the descriptor's own count, which a host would index past its end.
TEST(DescriptorCodec, AListOtherThanTheCountPromisesIsRefused) {
  std::vector<uint32_t> words;
  wire::Encode(GainDescriptor("Test Gain", "Gain"), words);
  ASSERT_EQ(words[5], 2u);  // parameterCount
  words[5] = 3;
  DecodedDescriptor more;
  EXPECT_FALSE(more.Decode(words.data(), words.size()));
  words[5] = 2;
  words[8] = 1;  // one entry in the list
  DecodedDescriptor fewer;
  EXPECT_FALSE(fewer.Decode(words.data(), words.size()));
}

// The list of hooks names each entry of the table once, in order, as frame/machine_base.h lays
// the table out (the in-process caller checks the types at compile time).
TEST(HostHooks, TheListCoversTheHooksOfTheTable) {
  std::string names;
  int previous = 0;
  for (const wire::HostHookInfo& hook : wire::hostHooks) {
    EXPECT_GT(hook.entry, previous);
    EXPECT_LT(hook.entry, MachineOperationCount);
    EXPECT_EQ(wire::FindHostHook(hook.entry), &hook);
    previous = hook.entry;
    names += hook.name + std::string(" ");
  }
  EXPECT_EQ(names, "HostHookA HostHookB HostHookC HostHookD HostHookE HostHookF HostHookG HostHookH HostHookI "
                   "HostHookJ HostHookK HostHookL HostHookM ");
  for (int named : {0, 1, 2, 3, 8, 14}) EXPECT_EQ(wire::FindHostHook(named), nullptr) << named;
}

// The spin around runs of ticks follows the waits: short ones are spun for with room to spare, and
// once waits outlast the whole limit (a tick per sample) the side sleeps at once, trying the limit
// again only every RunSpinRetry waits, so that long runs cost no spinning.
TEST(RunSpin, TheBudgetFollowsTheWaits) {
  using wire::RunSpinLimit;
  using wire::RunSpinRetry;
  wire::RunSpin spin;
  EXPECT_EQ(spin.Budget(), RunSpinLimit);
  spin.Answered(300);
  EXPECT_EQ(spin.Budget(), 664);
  spin.Answered(RunSpinLimit / 2 - 10);  // twice that and more is the limit
  EXPECT_EQ(spin.Budget(), RunSpinLimit);
  spin.Answered(10);
  EXPECT_EQ(spin.Budget(), 84);
  // A wait longer than the budget but perhaps within the limit: the whole limit next time.
  spin.Slept();
  EXPECT_EQ(spin.Budget(), RunSpinLimit);
  // Waits longer than the limit: none, and the limit once every RunSpinRetry waits.
  for (int round = 0; round < 3; ++round) {
    for (int wait = 1; wait < RunSpinRetry; ++wait) {
      spin.Slept();
      EXPECT_EQ(spin.Budget(), 0) << "round " << round << ", wait " << wait;
    }
    spin.Slept();
    EXPECT_EQ(spin.Budget(), RunSpinLimit) << "round " << round;
  }
  // Short waits again, found by the retry.
  spin.Answered(100);
  EXPECT_EQ(spin.Budget(), 264);
  spin.Slept();
  EXPECT_EQ(spin.Budget(), RunSpinLimit);
}

}  // namespace
}  // namespace yorl::test

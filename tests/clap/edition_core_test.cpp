// The DAW editions' shared core (editions/common), built with one machine's record as an edition
// library is. Its ids are pinned here: they are saved in songs and must never change.
//
//   edition_core_test_ID             the tests
//   edition_core_test_ID --facts     the record as the CLAP tests read it: uri, plug-in name, a
//                                    line "setting NAME RAW..." per named setting, and "about yes"
//                                    or "about no": whether the machine has an About text
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "editions/common/categories.h"
#include "editions/common/edition_core.h"

namespace yorl::edition {
namespace {

// Checks the identifiers, value conversions, texts and saved state of whichever single machine
// this binary is built with. The generic tests loop over ParameterCount() and take their expected
// numbers from the parameter descriptors, so they hold for each machine, while exact values sit
// behind Is() or in the pinned table. The fixture tests share no state: each gets a fresh
// Instance, and the order of calls matters only inside a test, where SetValue and SetTempo change
// what later Text and Parse calls give.
std::string Hex(const uint8_t uuid[16]) {
  std::string text;
  char byte[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", uuid[i]);
    text += byte;
    if (i == 3 || i == 5 || i == 7 || i == 9) text += '-';
  }
  return text;
}

// Compares the contents of the ids, and guards expectations that are true of one machine only.
bool Is(const char* id) { return std::strcmp(thisIdentity.machineId, id) == 0; }

// The published ids of every machine: uri, parameter symbols in order, the UUIDs of the URI.
struct Pinned {
  const char* machineId;
  const char* uri;
  // Entries a row leaves out are null, and IdsArePinned reads the one after the last parameter as
  // the end mark. MaxParameters must therefore stay above the parameter count of each pinned
  // machine.
  const char* symbols[MaxParameters];
  const char* uuid;
  const char* controllerUuid;
};
// A symbol's position is its parameter's index, which is also its id, so reordering a row would
// pin different ids.
constexpr Pinned pinned[] = {
    {"tavrin", "urn:yorl:tavrin", {"b0", "a1_fraction", "b1", "a2", "b2"}, "0e4d32af-4235-5323-87d1-6d3421a747c2",
     "ef3f440f-e45a-556b-b603-3250c5d3e622"},
    {"sprunde", "urn:yorl:sprunde", {"delta_t", "attenuation"}, "ca38c890-5310-5321-806c-4cc93ba83539",
     "71011e33-7196-52c1-8ab7-a8a6dc95ab4c"},
};

TEST(EditionCore, IdsArePinned) {
  for (int i = 0; i < ParameterCount(); ++i) {
    EXPECT_EQ(ParameterId(i), static_cast<uint32_t>(i));
    EXPECT_EQ(ParameterIndexOfId(ParameterId(i)), i);
    EXPECT_EQ(ParameterIndexOfSymbol(Symbol(i), std::strlen(Symbol(i))), i);
  }
  EXPECT_EQ(ParameterIndexOfId(static_cast<uint32_t>(ParameterCount())), -1);
  EXPECT_EQ(ParameterIndexOfId(EditionIdBase), -1);

  bool found = false;
  for (const Pinned& p : pinned) {
    if (!Is(p.machineId)) continue;
    found = true;
    EXPECT_STREQ(thisEdition.uri, p.uri);
    for (int i = 0; i < ParameterCount(); ++i) EXPECT_STREQ(Symbol(i), p.symbols[i]) << i;
    EXPECT_EQ(p.symbols[ParameterCount()], nullptr);
    // RFC 4122 name-based UUIDs of the URI, as Python's uuid.uuid5(uuid.NAMESPACE_URL, name) gives them.
    EXPECT_EQ(Hex(editionUuid), p.uuid);
    EXPECT_EQ(Hex(controllerUuid), p.controllerUuid);
  }
  if (!found) GTEST_SKIP() << thisIdentity.machineId << " has no pinned ids yet: pin them before it is published";
}

// The machine's class is one the table knows, and so has its words in every format, as an
// amplifier's has too.
TEST(EditionCore, EveryLv2ClassHasItsWordsInEveryFormat) {
  ASSERT_NE(CategoryOf(thisEdition.pluginClass), nullptr) << thisEdition.pluginClass;
  struct Case {
    const char* lv2Class;
    const char* vst3;
    const char* clap;  // null: audio-effect alone
  };
  const Case cases[] = {{"FilterPlugin", "Fx|Filter", "filter"}, {"DelayPlugin", "Fx|Delay", "delay"},
                        {"AmplifierPlugin", "Fx|Dynamics", "utility"}, {"LowpassPlugin", "Fx|Filter", "filter"},
                        {"Plugin", "Fx", nullptr}};
  for (const Case& c : cases) {
    const Category* category = CategoryOf(c.lv2Class);
    ASSERT_NE(category, nullptr) << c.lv2Class;
    EXPECT_STREQ(category->vst3Subcategories, c.vst3);
    if (c.clap == nullptr) {
      EXPECT_EQ(category->clapFeature, nullptr);
    } else {
      EXPECT_STREQ(category->clapFeature, c.clap);
    }
  }
  EXPECT_EQ(CategoryOf("NoSuchPlugin"), nullptr);
}

TEST(EditionCore, ValuesAreTheRawSteps) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < ParameterCount(); ++i) {
    const ParameterDescriptor& p = Parameter(i);
    // Counts steps, not values: a range of 0 to 200 has 200 steps and 201 values.
    EXPECT_EQ(StepCount(i), p.maxValue - p.minValue);
    EXPECT_EQ(RawFromPlain(nan, i), static_cast<uint32_t>(p.defaultValue));
    // Infinity is treated like NaN and gives the default, whereas finite values out of range, as
    // in the next two checks, go to the nearer end.
    EXPECT_EQ(RawFromPlain(HUGE_VAL, i), static_cast<uint32_t>(p.defaultValue));
    EXPECT_EQ(RawFromPlain(p.minValue - 1e9, i), static_cast<uint32_t>(p.minValue));
    // Rounding alone would carry this to maxValue + 1, so the limit has to hold after rounding
    // too.
    EXPECT_EQ(RawFromPlain(p.maxValue + 0.7, i), static_cast<uint32_t>(p.maxValue));
    EXPECT_EQ(RawFromPlain(p.minValue + 2.5, i), static_cast<uint32_t>(p.minValue + 3));  // halves away from zero
    EXPECT_EQ(RawFromPlain(p.minValue + 2.49, i), static_cast<uint32_t>(p.minValue + 2));
    EXPECT_EQ(NormalizedFromRaw(static_cast<uint32_t>(p.minValue), i), 0.0);
    EXPECT_EQ(NormalizedFromRaw(static_cast<uint32_t>(p.maxValue), i), 1.0);
    EXPECT_EQ(RawFromNormalized(nan, i), static_cast<uint32_t>(p.defaultValue));
    // Every raw value must survive the trip through a normalized double, or a saved or automated
    // value could shift by a step. ASSERT stops at the first mismatch instead of reporting
    // thousands.
    for (int64_t raw = p.minValue; raw <= p.maxValue; ++raw) {
      ASSERT_EQ(RawFromNormalized(NormalizedFromRaw(static_cast<uint32_t>(raw), i), i), raw) << "parameter " << i;
    }
  }
}

TEST(EditionCore, SamplesPerTickAtTheTempo) {
  // There are four ticks to a beat: 44100 * 60 / 120 / 4 is 5512.5, and the half sample is
  // dropped.
  EXPECT_EQ(SamplesPerTick(44100.0, 120.0), 5512);
  EXPECT_EQ(SamplesPerTick(48000.0, 60.0), 12000);
  EXPECT_EQ(SamplesPerTick(44100.0, 0.0), 5512);  // no tempo: 120 BPM
  EXPECT_EQ(SamplesPerTick(44100.0, std::numeric_limits<double>::quiet_NaN()), 5512);
  // The exact result is about 0.015 samples; a tick is never shorter than one sample.
  EXPECT_EQ(SamplesPerTick(1.0, 999.0), 1);
  // The exact result, 1.5e19, does not fit an int and is held at its largest value.
  EXPECT_EQ(SamplesPerTick(1e12, 1e-6), 2147483647);
}

class InstanceTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on an instance that
  // was not created.
  void SetUp() override { ASSERT_TRUE(instance.Create(2)); }
  std::string Text(int index, uint32_t raw) {
    char text[32];
    instance.Text(index, raw, text, sizeof(text));
    return text;
  }
  Instance instance;
};

TEST_F(InstanceTest, StartsAtTheDefaultsAndRefusesWhatItCannotHold) {
  for (int i = 0; i < ParameterCount(); ++i) EXPECT_EQ(instance.Value(i), static_cast<uint32_t>(Parameter(i).defaultValue));
  Instance other;
  EXPECT_FALSE(other.Create(0));
  EXPECT_FALSE(other.Create(MaxChannels + 1));
  // SetValue clamps a value that is too large, while Parse refuses one.
  instance.SetValue(0, 0xffffffffu);
  EXPECT_EQ(instance.Value(0), static_cast<uint32_t>(Parameter(0).maxValue));
}

TEST_F(InstanceTest, TextsAreTheMachinesAndComeBack) {
  // Every text typed back gives a value with that text.
  for (int i = 0; i < ParameterCount(); ++i) {
    const ParameterDescriptor& p = Parameter(i);
    const int64_t step = std::max<int64_t>(1, (p.maxValue - p.minValue) / 25);
    for (int64_t raw = p.minValue; raw <= p.maxValue; raw += step) {
      const std::string text = Text(i, static_cast<uint32_t>(raw));
      uint32_t back = 0;
      ASSERT_TRUE(instance.Parse(i, text.c_str(), &back)) << text;
      EXPECT_EQ(Text(i, back), text);
      ASSERT_TRUE(instance.Parse(i, ("  " + text + " ").c_str(), &back)) << "spaces around " << text;
    }
    uint32_t raw = 0;
    EXPECT_FALSE(instance.Parse(i, "", &raw));
    EXPECT_FALSE(instance.Parse(i, "words", &raw));
    EXPECT_FALSE(instance.Parse(-1, "1", &raw));
    char small[3];
    instance.Text(i, static_cast<uint32_t>(p.defaultValue), small, sizeof(small));
    EXPECT_LT(std::strlen(small), sizeof(small));
  }
  uint32_t raw = 0;
  if (Is("sprunde")) {
    // The machine's texts with their quantities beside them: a time in ms too (which tells apart
    // the short delays that all show "0.0 ticks"), a gain in dB too.
    EXPECT_EQ(Text(0, 4096), "1.0 ticks 125.0 ms");
    EXPECT_EQ(Text(0, 1), "0.0 ticks 0.02 ms");
    EXPECT_EQ(Text(0, 250), "0.1 ticks 7.62 ms");
    EXPECT_EQ(Text(1, 128), "50.0% -6.0 dB");
    EXPECT_EQ(Text(1, 0), "0.0% -inf dB");
    char cut[12];
    instance.Text(0, 4096, cut, sizeof cut);
    EXPECT_STREQ(cut, "1.0 ticks");  // the quantity left out where the field cannot hold it whole
    ASSERT_TRUE(instance.Parse(0, "0.0 ticks 0.02 ms", &raw));
    EXPECT_EQ(raw, 1u);
    ASSERT_TRUE(instance.Parse(0, "1.0 ticks", &raw));
    EXPECT_EQ(raw, 4096u);  // the current value shows it
    instance.SetValue(0, 100);
    ASSERT_TRUE(instance.Parse(0, "1.0 ticks", &raw));
    EXPECT_EQ(raw, 4096u);  // of the values that show it, the one nearest a tick, 5512 samples
    // Quantities with their units, at the DAW's rate and tempo.
    for (const char* typed : {"125ms", "0.125 s", "5512 samples", "1 tick", "0.25beat"}) {
      ASSERT_TRUE(instance.Parse(0, typed, &raw)) << typed;
      EXPECT_EQ(raw, 4096u) << typed;
    }
    ASSERT_TRUE(instance.Parse(1, "-6dB", &raw));
    EXPECT_EQ(raw, 128u);
    ASSERT_TRUE(instance.Parse(1, "0.25x", &raw));
    EXPECT_EQ(raw, 64u);
    ASSERT_TRUE(instance.Parse(1, "25", &raw));
    EXPECT_EQ(raw, 64u);  // a bare number in the unit shown, %
    EXPECT_FALSE(instance.Parse(1, "3 ticks", &raw));
    ASSERT_TRUE(instance.Parse(0, "2ticks", &raw));
    EXPECT_EQ(Text(0, raw), "2.0 ticks 250.0 ms");
    EXPECT_NEAR(raw, 8192, 8);
    ASSERT_TRUE(instance.Parse(1, "75%", &raw));
    EXPECT_EQ(raw, 192u);
    ASSERT_TRUE(instance.Parse(1, "60.2%", &raw));
    EXPECT_EQ(raw, 154u);
    ASSERT_TRUE(instance.Parse(1, "#100", &raw));
    EXPECT_EQ(raw, 100u);  // a raw value
    EXPECT_FALSE(instance.Parse(1, "#193", &raw));
    EXPECT_FALSE(instance.Parse(1, "100", &raw));  // 100% is beyond the range: refused, not 75%
    // At half the tempo a tick is twice as long.
    instance.SetTempo(60.0);
    EXPECT_EQ(Text(0, 4096), "0.5 ticks 125.0 ms");
    EXPECT_EQ(instance.CurrentSamplesPerTick(), 11025);
  }
  if (Is("tavrin")) {
    EXPECT_EQ(Text(0, 49151), "1.0000");
    EXPECT_EQ(Text(3, 32767), "0.0000");
    ASSERT_TRUE(instance.Parse(0, "-0.5", &raw));
    EXPECT_EQ(raw, 32767u - 8192u);
    ASSERT_TRUE(instance.Parse(2, "0.25", &raw));
    EXPECT_EQ(Text(2, raw), "0.2500");
    EXPECT_FALSE(instance.Parse(2, "0.25 ms", &raw));
  }
}

TEST_F(InstanceTest, StateBySymbol) {
  std::string expected = std::string(thisEdition.uri) + "\n";
  for (int i = 0; i < ParameterCount(); ++i) {
    instance.SetValue(i, static_cast<uint32_t>(Parameter(i).minValue + i + 1));
    expected += std::string(Symbol(i)) + "=" + std::to_string(Parameter(i).minValue + i + 1) + "\n";
  }
  char state[Instance::MaxStateSize];
  const size_t length = instance.SaveState(state, sizeof(state));
  EXPECT_EQ(std::string(state, length), expected);
  EXPECT_EQ(instance.SaveState(nullptr, 0), length);

  Instance loaded;
  ASSERT_TRUE(loaded.Create(1));
  ASSERT_TRUE(loaded.LoadState(state, length));
  for (int i = 0; i < ParameterCount(); ++i) EXPECT_EQ(loaded.Value(i), instance.Value(i));

  // Windows line ends and unknown symbols pass, in any order.
  std::string other = std::string(thisEdition.uri) + "\r\nfuture_knob=3\r\n";
  for (int i = ParameterCount() - 1; i >= 0; --i) {
    other += std::string(Symbol(i)) + " = " + std::to_string(Parameter(i).minValue) + "\r\n";
  }
  ASSERT_TRUE(loaded.LoadState(other.data(), other.size()));
  for (int i = 0; i < ParameterCount(); ++i) EXPECT_EQ(loaded.Value(i), static_cast<uint32_t>(Parameter(i).minValue));
}

// States saved by the first release, byte for byte: sessions hold them.
struct SavedState {
  const char* machineId;
  const char* text;
  uint32_t values[MaxParameters];
};
constexpr SavedState savedStates[] = {
    {"tavrin", "urn:yorl:tavrin\nb0=49151\na1_fraction=60000\nb1=32767\na2=40000\nb2=16384\n",
     {49151, 60000, 32767, 40000, 16384}},
    {"sprunde", "urn:yorl:sprunde\ndelta_t=8192\nattenuation=128\n", {8192, 128}},
};

TEST_F(InstanceTest, SavedStatesLoadAndCutOnesAreRefused) {
  const SavedState* saved = nullptr;
  for (const SavedState& s : savedStates) {
    if (Is(s.machineId)) saved = &s;
  }
  if (saved == nullptr) GTEST_SKIP() << thisIdentity.machineId << " has no saved state here yet";
  const std::string text = saved->text;
  ASSERT_TRUE(instance.LoadState(text.data(), text.size()));
  for (int i = 0; i < ParameterCount(); ++i) EXPECT_EQ(instance.Value(i), saved->values[i]) << Symbol(i);

  // Cut anywhere, inside a number ("b2=163", "attenuation=1") or between lines: refused, nothing changed.
  for (size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(instance.LoadState(text.data(), length)) << text.substr(0, length);
  }
  const std::string withoutLast = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
  for (const std::string& state : {withoutLast, withoutLast + "\n", text.substr(0, text.size() - 1) + "\r"}) {
    EXPECT_FALSE(instance.LoadState(state.data(), state.size())) << state;
  }
  for (int i = 0; i < ParameterCount(); ++i) EXPECT_EQ(instance.Value(i), saved->values[i]) << Symbol(i);
  // A blank line after it is still whole.
  const std::string blank = text + "\n";
  EXPECT_TRUE(instance.LoadState(blank.data(), blank.size()));
}

// The LED's level: nothing while unwatched; watched, the largest magnitude of the last span's
// output over every channel, a NaN ignored.
TEST_F(InstanceTest, TheLevelIsTheLastSpansPeakWhileWatched) {
  instance.Activate(44100.0);
  float left[4] = {0.25f, -0.5f, 0.0f, 0.125f};
  float right[4] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.75f, 0.0f};
  float outLeft[4], outRight[4];
  const float* inputs[2] = {left, right};
  float* outputs[2] = {outLeft, outRight};
  auto none = [](Change&) { return false; };
  instance.Play(inputs, outputs, 4, none);
  EXPECT_EQ(instance.Level().load(), 0.0f);
  instance.WatchLevel(true);
  instance.Play(inputs, outputs, 4, none);
  float peak = 0.0f;
  for (int i = 0; i < 4; ++i) {
    for (float v : {outLeft[i], outRight[i]}) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
  }
  EXPECT_GT(peak, 0.0f);
  EXPECT_EQ(instance.Level().load(), peak);
  const float silence[4] = {};
  const float* quiet[2] = {silence, silence};
  instance.Reset();
  instance.Play(quiet, outputs, 4, none);
  EXPECT_EQ(instance.Level().load(), 0.0f);
}

}  // namespace
}  // namespace yorl::edition

int main(int argc, char** argv) {
  using namespace yorl::edition;
  if (argc == 2 && std::strcmp(argv[1], "--facts") == 0) {
    std::printf("uri %s\nplugin %s\n", thisEdition.uri, thisIdentity.pluginName);
    for (int s = 0; s < thisEdition.settingCount; ++s) {
      std::printf("setting %s", thisEdition.settings[s].name);
      for (int i = 0; i < ParameterCount(); ++i) std::printf(" %u", thisEdition.settings[s].values[i]);
      std::printf("\n");
    }
    std::printf("about %s\n", AboutText() != nullptr ? "yes" : "no");
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The bounce-echo machine through its plug-in, driven as the host drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/reference/bounce_reference.h"
#include "bench/reference/filter_reference.h"
#include "machines/sprunde/bounce_echo.h"
#include "machines/sprunde/named_settings.h"
#include "host/probes/allocation.h"
#include "host/probes/in_process/float_status.h"
#include "tests/test_support.h"

#if YORL_MSVC_CALLER
#include "host/msvc/msvc_caller.h"
#endif

namespace yorl::test {
namespace {

const char* const about = "Yorl Sprunde - A tribute to Velquist, coded in Dec.2000";

// The machine's state, writable for the few settings no parameter value reaches.
BounceEcho& MutableStateOf(host::InProcessMachine& machine) {
  return *static_cast<BounceEcho*>(machine.machine());
}

// One tap of a train: its distance back and its gain.
struct Tap {
  int32_t distance;
  double gain;
};

// Exact test of D * (A/256)^k <= 1, that is D * A^k <= 256^k, in long multiplication.
class TrainEnd {
 public:
  TrainEnd(uint32_t delay, uint32_t attenuation) : numerator_{delay}, denominator_{1}, factor_(attenuation) {}
  // Moves to the next k and tells whether the train ends there.
  bool Next() {
    Multiply(numerator_, factor_);
    Multiply(denominator_, 256);
    return !Greater(numerator_, denominator_);
  }

 private:
  using Number = std::vector<uint32_t>;  // little-endian 32-bit words
  static void Multiply(Number& n, uint32_t m) {
    uint64_t carry = 0;
    for (uint32_t& word : n) {
      uint64_t product = uint64_t{word} * m + carry;
      word = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) n.push_back(static_cast<uint32_t>(carry));
  }
  static bool Greater(const Number& a, const Number& b) {
    for (size_t i = std::max(a.size(), b.size()); i-- > 0;) {
      uint32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
      if (x != y) return x > y;
    }
    return false;
  }
  Number numerator_, denominator_;
  uint32_t factor_;
};

// The train of the closed form: f_1 = D, f_(k+1) = D + floor(A f_k / 256), gain r^k, up to the
// first k with D r^k <= 1. Gains are the running double product, as the machine is to form them.
std::vector<Tap> ClosedFormTaps(int32_t attenuation, int32_t delay) {
  std::vector<Tap> taps;
  const double r = attenuation / 256.0;
  TrainEnd end(delay, attenuation);
  int64_t f = 0;
  double g = 1.0;
  do {
    f = delay + attenuation * f / 256;
    g *= r;
    taps.push_back({static_cast<int32_t>(f), g});
  } while (!end.Next());
  return taps;
}

// x[n] + sum of g_k x[n - f_k], summed in tap order in double and rounded once; before the first
// recorded sample the record holds 0.0.
float ReferenceSample(const std::vector<float>& recorded, size_t n, const std::vector<Tap>& taps) {
  double a = recorded[n];
  for (const Tap& tap : taps) {
    float past = n >= static_cast<size_t>(tap.distance) ? recorded[n - tap.distance] : 0.0f;
    a += tap.gain * past;
  }
  return static_cast<float>(a);
}

// Every vector width this processor has, the widest first.
std::vector<EchoWidth> AvailableWidths() {
  std::vector<EchoWidth> widths;
  for (EchoWidth width : EchoWidths) {
    if (EchoWidthAvailable(width)) widths.push_back(width);
  }
  return widths;
}

int32_t DelayOf(uint32_t deltaT) { return static_cast<int32_t>(deltaT * 1.3458662678914761); }

// Index of the first sample whose bits differ, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
  }
  return -1;
}

// One block with the floating-point status flags cleared: the denormal-operand and underflow flags
// it raised (probes::in_process::float_status). The caller's control bits must come back as they
// went in.
uint32_t SubnormalFlagsOfBlock(MachineBase* machine, float* samples, int32_t count, int32_t mode,
                               bool* result = nullptr) {
  namespace fs = probes::in_process::float_status;
  const fs::Watch watch;
  const bool returned = machine->operations->ProcessBlock(machine, samples, count, mode);
  const fs::Observation seen = watch.End();
  EXPECT_FALSE(seen.controlChanged()) << "floating-point control bits changed";
  if (result != nullptr) *result = returned;
  return seen.flags;
}

// Samples in and near the subnormal range, of both signs: subnormals (the smallest and the
// largest among them), the smallest normals, tiny normals up to 2^-48, zeros, and now and then
// one of any size up to 1.
template <class Random>
float SubnormalMix(Random& random) {
  auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
  const uint32_t sign = uniform(0, 1) << 31;
  switch (uniform(0, 9)) {
    case 0: return std::bit_cast<float>(sign | 1u);
    case 1: return std::bit_cast<float>(sign | 0x007fffffu);
    case 2:
    case 3:
    case 4: return std::bit_cast<float>(sign | uniform(1, 0x007fffff));
    case 5: return std::bit_cast<float>(sign | uniform(0x00800000, 0x02ffffff));
    case 6: return std::bit_cast<float>(sign | uniform(0x00800000, 0x27ffffff));
    case 7: return std::bit_cast<float>(sign);
    case 8: return std::bit_cast<float>(sign | uniform(0, 0x3f7fffff));
    default: return 0.0f;
  }
}

class BounceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = OpenPlugin(DeliverablePath("Yorl Sprunde"));
    ASSERT_TRUE(library);
  }
  std::unique_ptr<host::InProcessMachine> Start(int32_t samplesPerTick = 2756) {
    auto machine = StartMachine(*library, samplesPerTick);
    EXPECT_TRUE(machine);
    return machine;
  }
  // Processes `signal` with both mode bits in blocks of the given sizes, taken in turn.
  static std::vector<float> Run(host::InProcessMachine& machine, std::vector<float> signal,
                                const std::vector<int32_t>& blockSizes) {
    size_t done = 0;
    for (size_t b = 0; done < signal.size(); ++b) {
      int32_t count = std::min<int32_t>(blockSizes[b % blockSizes.size()], signal.size() - done);
      EXPECT_TRUE(machine.ProcessBlock(signal.data() + done, count, ModeInput | ModeOutput));
      done += count;
    }
    return signal;
  }
  static std::vector<float> Impulse(size_t length) {
    std::vector<float> signal(length, 0.0f);
    signal[0] = 1.0f;
    return signal;
  }
  std::unique_ptr<host::InProcessLibrary> library;
};

TEST_F(BounceTest, DescriptorAndValueBlock) {
  const MachineDescriptor& d = *library->getInfo()();
  EXPECT_EQ(&d, library->getInfo()());
  EXPECT_EQ(d.kind, 2);
  EXPECT_EQ(d.interfaceVersion, 12);
  EXPECT_EQ(d.reservedA | d.reservedB | d.reservedC | d.reservedD, 0u);
  EXPECT_EQ(d.parameterCount, 2);
  EXPECT_EQ(d.extraCount, 0);
  EXPECT_EQ(d.extraList, nullptr);
  EXPECT_STREQ(d.name, "Yorl-Sprunde");
  EXPECT_STREQ(d.shortName, "Sprunde");
  EXPECT_STREQ(d.author, "Yorl");
  EXPECT_STREQ(d.commands, "About");

  struct Expected {
    int32_t type;
    const char* name;
    const char* description;
    int32_t minValue, maxValue, noValue;
    uint32_t flags;
    int32_t defaultValue;
  };
  const Expected expected[] = {
      {3, "Delta T", "Temps du premier rebond", 1, 65534, 65535, 2, 4096},
      {2, "Attenuation", "Attenuation a chaque rebond", 0, 192, 255, 2, 128},
  };
  for (int i = 0; i < 2; ++i) {
    const ParameterDescriptor& p = *d.parameters[i];
    const Expected& e = expected[i];
    EXPECT_EQ(p.type, e.type) << i;
    EXPECT_STREQ(p.name, e.name);
    EXPECT_STREQ(p.description, e.description);
    EXPECT_EQ(p.minValue, e.minValue) << i;
    EXPECT_EQ(p.maxValue, e.maxValue) << i;
    EXPECT_EQ(p.noValue, e.noValue) << i;
    EXPECT_EQ(p.flags, e.flags) << i;
    EXPECT_EQ(p.defaultValue, e.defaultValue) << i;
  }

  ASSERT_EQ(library->fields().size(), 2u);
  EXPECT_EQ(library->fields()[0].offset, 0);
  EXPECT_EQ(library->fields()[1].offset, 2);
  auto machine = Start();
  EXPECT_EQ(machine->machine()->values, &StateOf<BounceEcho>(*machine).parameterValues);
}

TEST_F(BounceTest, InitializeGivesTheStartingStateAndAClearRing) {
  auto machine = Start();
  const BounceEcho& state = StateOf<BounceEcho>(*machine);
  const float* ring = state.ring;
  ASSERT_NE(ring, nullptr);

  // Dirty the state, then start again: the same ring comes back cleared.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(state.delaySamples, 5512);
    EXPECT_EQ(state.attenuation, 128);
    EXPECT_EQ(state.writeIndex, 0);
    EXPECT_EQ(state.ring, ring);
    EXPECT_EQ(state.width, WidestEchoWidth());
    long nonzero = 0;
    for (int32_t i = 0; i < RingLength; ++i) nonzero += state.ring[i] != 0.0f || std::signbit(state.ring[i]);
    EXPECT_EQ(nonzero, 0) << "pass " << pass;
    EXPECT_EQ(machine->ParameterText(1, 77), "50.0%");

    float first = 0.625f;
    machine->ProcessBlock(&first, 1, ModeInput | ModeOutput);
    EXPECT_EQ(state.ring[0], 0.625f);
    EXPECT_EQ(state.writeIndex, RingLength - 1);
    std::vector<float> more(1000, -0.25f);
    machine->ProcessBlock(more.data(), 1000, ModeInput);
    machine->Apply({1000, 64});
    machine->Initialize();
  }
}

TEST_F(BounceTest, ApplyParametersTakesEveryFieldButNoValue) {
  struct Case {
    std::optional<uint32_t> deltaT, attenuation;
    int32_t delaySamples, attenuationAfter;  // from a start of Delta T 1000, Attenuation 64
  };
  const Case cases[] = {
      {1, {}, 1, 64},          {2, {}, 2, 64},          {3, {}, 4, 64},
      {4096, {}, 5512, 64},    {32767, {}, 44100, 64},  {65534, {}, 88200, 64},
      {0, {}, 0, 64},          {{}, 0, 1345, 0},        {{}, 128, 1345, 128},
      {{}, 192, 1345, 192},    {{}, 254, 1345, 254},    {{}, {}, 1345, 64},
      {1000, 64, 1345, 64},    {65534, 192, 88200, 192},
  };
  for (const Case& c : cases) {
    auto machine = Start();
    machine->Apply({1000, 64});
    machine->Apply({c.deltaT, c.attenuation});
    const BounceEcho& state = StateOf<BounceEcho>(*machine);
    EXPECT_EQ(state.delaySamples, c.delaySamples) << "Delta T " << c.deltaT.value_or(65535);
    EXPECT_EQ(state.attenuation, c.attenuationAfter) << "Attenuation " << c.attenuation.value_or(255);
  }
}

// Every raw value in the declared ranges: the declared quantities are the machine's delaySamples and
// attenuation / 256, and NearestRaw finds a value back from its quantity.
TEST_F(BounceTest, DeclaredQuantitiesAreTheMachinesState) {
  ASSERT_EQ(std::size(bounceEchoQuantities), 2u);
  const MachineDescriptor& descriptor = library->descriptor();
  const ParameterQuantity& delay = bounceEchoQuantities[0];
  const ParameterQuantity& gain = bounceEchoQuantities[1];
  EXPECT_STREQ(delay.parameterName, descriptor.parameters[0]->name);
  EXPECT_STREQ(gain.parameterName, descriptor.parameters[1]->name);
  auto machine = Start();
  for (uint32_t raw = 1; raw <= 65534; ++raw) {
    machine->Apply({raw, {}});
    const int32_t samples = StateOf<BounceEcho>(*machine).delaySamples;
    ASSERT_EQ(QuantityOfRaw(delay, raw), samples) << "Delta T " << raw;
    ASSERT_EQ(NearestRaw(delay, samples, 1, 65534), raw) << "Delta T " << raw;
  }
  for (uint32_t raw = 0; raw <= 192; ++raw) {
    machine->Apply({{}, raw});
    ASSERT_EQ(QuantityOfRaw(gain, raw) * 256, StateOf<BounceEcho>(*machine).attenuation) << "Attenuation " << raw;
    ASSERT_EQ(NearestRaw(gain, raw / 256.0 + 0.001, 0, 192), raw);
  }
  struct Case {
    double samples;
    uint32_t raw;
  };
  // Between two reachable delays the nearer wins, the lower on a tie; outside the range, its ends.
  const Case cases[] = {{3, 2}, {5512, 4096}, {5511.6, 4096}, {5511.4, 4095}, {-10, 1}, {1e9, 65534}, {88200, 65534}, {0.5, 1}};
  for (const Case& c : cases) EXPECT_EQ(NearestRaw(delay, c.samples, 1, 65534), c.raw) << c.samples;
  // Far beyond the ends every distance is the same double: the order of the quantities decides.
  for (double far : {1e17, 1e30, HUGE_VAL}) {
    EXPECT_EQ(NearestRaw(delay, far, 1, 65534), 65534u) << far;
    EXPECT_EQ(NearestRaw(gain, far, 0, 192), 192u) << far;
    EXPECT_EQ(NearestRaw(gain, -far, 0, 192), 0u) << -far;
  }
}

TEST_F(BounceTest, ParameterTextDescribesTheAppliedSettingOnly) {
  struct Case {
    std::optional<uint32_t> deltaT, attenuation;
    int32_t samplesPerTick;
    int32_t index;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {4096, {}, 2756, 0, "2.0 ticks"},
      {4096, {}, 2000, 0, "2.8 ticks"},
      {65534, {}, 1, 0, "88200.0 ticks"},
      {1, {}, 2756, 0, "0.0 ticks"},
      {32767, {}, 4410, 0, "10.0 ticks"},
      {{}, 128, 2756, 1, "50.0%"},
      {{}, 192, 2756, 1, "75.0%"},
      {{}, 0, 2756, 1, "0.0%"},
      {{}, 1, 2756, 1, "0.4%"},
      {{}, {}, 2756, 2, std::nullopt},
      {{}, {}, 2756, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    auto machine = Start(c.samplesPerTick);
    machine->Apply({c.deltaT, c.attenuation});
    for (int32_t value : {0, 3, 65534, -7}) {
      EXPECT_EQ(machine->ParameterText(c.index, value), c.text) << "index " << c.index << " value " << value;
    }
  }

  // A null answer leaves the text of the call before in place.
  auto machine = Start();
  const char* text = machine->RawParameterText(1);
  EXPECT_EQ(machine->RawParameterText(2), nullptr);
  EXPECT_STREQ(text, "50.0%");
}

TEST_F(BounceTest, RunCommandShowsTheAboutTextWhateverTheIndex) {
  auto machine = Start();
  machine->RunCommand(0);
  machine->RunCommand(5);
  EXPECT_EQ(machine->messages(), (std::vector<std::string>{about, about}));

#if YORL_MSVC_CALLER
  for (int index : {0, 5}) {
    char message[256] = "";
    int delta = 99;
    EXPECT_EQ(MsvcRunCommandWithServices(machine->machine(), index, message, sizeof message, &delta), 1);
    EXPECT_EQ(delta, 0);
    EXPECT_STREQ(message, about);
  }
#endif
}

TEST_F(BounceTest, ImpulseResponseFromTheStartingStateInOneBlockOrMany) {
  const int32_t distances[] = {5512,  8268,  9646,  10335, 10679, 10851, 10937,
                               10980, 11002, 11013, 11018, 11021, 11022};
  std::vector<float> expected = Impulse(12000);
  float gain = 1.0f;
  for (int32_t distance : distances) expected[distance] = gain *= 0.5f;

  const std::vector<std::vector<int32_t>> blockings = {{12000}, {1}, {5511, 1, 2757, 64, 3}};
  for (const auto& blocks : blockings) {
    auto machine = Start();
    std::vector<float> output = Run(*machine, Impulse(12000), blocks);
    EXPECT_EQ(FirstDifference(output, expected), -1) << "first block " << blocks[0];
  }
}

TEST_F(BounceTest, TapTrainsOfTheEdgeSettings) {
  struct Case {
    int32_t attenuation;
    std::optional<uint32_t> deltaT;  // none: delaySamples is set directly
    int32_t delaySamples;
    size_t count;
    std::vector<int32_t> distances;  // the first few
  };
  const Case cases[] = {
      {0, 4096, 5512, 1, {5512}},
      {1, 1, 1, 1, {1}},
      {128, 1, 1, 1, {1}},
      {192, 1, 1, 1, {1}},
      {128, 2, 2, 1, {2}},
      {128, {}, 3, 2, {3, 4}},
      {128, 3044, 4096, 12, {4096, 6144, 7168, 7680, 7936, 8064, 8128, 8160, 8176, 8184, 8188, 8190}},
      {192, 65534, 88200, 40, {88200, 154350, 203962, 241171}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attenuation " << c.attenuation << " delay " << c.delaySamples);
    std::vector<Tap> taps = ClosedFormTaps(c.attenuation, c.delaySamples);
    ASSERT_EQ(taps.size(), c.count);
    for (size_t k = 0; k < c.distances.size(); ++k) EXPECT_EQ(taps[k].distance, c.distances[k]) << k;

    auto machine = Start();
    machine->Apply({c.deltaT, c.attenuation});
    if (!c.deltaT) MutableStateOf(*machine).delaySamples = c.delaySamples;
    ASSERT_EQ(StateOf<BounceEcho>(*machine).delaySamples, c.delaySamples);

    const size_t length = taps.back().distance + 2;
    std::vector<float> impulse = Impulse(length);
    std::vector<float> expected(length);
    for (size_t n = 0; n < length; ++n) expected[n] = ReferenceSample(impulse, n, taps);
    EXPECT_EQ(FirstDifference(Run(*machine, impulse, {4096}), expected), -1);
  }

  std::vector<Tap> farthest = ClosedFormTaps(192, 88200);
  EXPECT_EQ(farthest.back().distance, 352795);
  EXPECT_EQ(farthest.back().gain, std::pow(0.75, 40));
}

TEST_F(BounceTest, ModeBitsDecideWhatIsRecordedAndWritten) {
  struct Case {
    int32_t mode;
    bool result;
  };
  const Case cases[] = {{0, false}, {ModeInput, false}, {ModeOutput, true}, {ModeInput | ModeOutput, true}, {4, false}};
  const int32_t count = 6000;
  const std::vector<Tap> taps = ClosedFormTaps(128, 5512);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    auto machine = Start();
    std::vector<float> recorded = {1.0f};
    float first = 1.0f;
    machine->ProcessBlock(&first, 1, ModeInput | ModeOutput);

    std::vector<float> block(count, 0.75f);
    EXPECT_EQ(machine->ProcessBlock(block.data(), count, c.mode), c.result);
    std::vector<float> expected(count, 0.75f);
    if (c.mode != 0) {
      for (int32_t i = 0; i < count; ++i) recorded.push_back(c.mode & ModeInput ? 0.75f : 0.0f);
      if (c.mode & ModeOutput) {
        for (int32_t i = 0; i < count; ++i) expected[i] = ReferenceSample(recorded, 1 + i, taps);
      }
    }
    EXPECT_EQ(FirstDifference(block, expected), -1);
    EXPECT_EQ(StateOf<BounceEcho>(*machine).writeIndex, c.mode == 0 ? RingLength - 1 : RingLength - 1 - count);

    // What follows hears exactly what was recorded.
    const size_t before = recorded.size();
    recorded.resize(before + count, 0.0f);
    std::vector<float> later = Run(*machine, std::vector<float>(count, 0.0f), {count});
    for (int32_t i = 0; i < count; ++i) expected[i] = ReferenceSample(recorded, before + i, taps);
    EXPECT_EQ(FirstDifference(later, expected), -1);
  }
}

// Random settings within the declared ranges, changed between blocks of random length and mode,
// over a signal that goes round the ring: every output sample bit for bit the closed form's.
TEST_F(BounceTest, OutputEqualsTheClosedFormBitForBit) {
  std::mt19937 random(20001);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);

  auto machine = Start();
  int32_t attenuation = 128, delay = 5512;
  std::vector<Tap> taps = ClosedFormTaps(attenuation, delay);
  std::vector<float> recorded;
  long checked = 0;
  while (recorded.size() < 420000) {
    if (uniform(0, 2) == 0) {
      std::optional<uint32_t> deltaT, newAttenuation;
      if (uniform(0, 3) != 0) deltaT = uniform(1, 65534);
      if (uniform(0, 3) != 0) newAttenuation = uniform(0, 192);
      machine->Apply({deltaT, newAttenuation});
      if (deltaT) delay = DelayOf(*deltaT);
      if (newAttenuation) attenuation = *newAttenuation;
      taps = ClosedFormTaps(attenuation, delay);
    }
    const int32_t count = uniform(1, 1 << uniform(0, 15));
    const int32_t mode = uniform(0, 5) == 0 ? uniform(ModeInput, ModeOutput) : ModeInput | ModeOutput;
    std::vector<float> block(count);
    for (float& s : block) s = sample(random);
    std::vector<float> expected = block;
    for (int32_t i = 0; i < count; ++i) recorded.push_back(mode & ModeInput ? block[i] : 0.0f);
    if (mode & ModeOutput) {
      const size_t start = recorded.size() - count;
      for (int32_t i = 0; i < count; ++i) expected[i] = ReferenceSample(recorded, start + i, taps);
      checked += count;
    }
    machine->ProcessBlock(block.data(), count, mode);
    ASSERT_EQ(FirstDifference(block, expected), -1)
        << "block from sample " << recorded.size() - count << ", attenuation " << attenuation
        << ", delay " << delay << ", mode " << mode;
  }
  EXPECT_GT(checked, 300000);
}

// Values above the declared ranges still keep every read inside the ring and end every train.
TEST_F(BounceTest, OutOfRangeValuesStayFiniteAndBounded) {
  struct Case {
    uint32_t deltaT, attenuation;
  };
  const Case cases[] = {{65534, 193}, {65534, 224}, {65534, 253}, {65534, 254}, {0, 128}, {0, 254}, {1, 254}};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> input(3000);
  for (float& s : input) s = sample(random);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Delta T " << c.deltaT << ", attenuation " << c.attenuation);
    auto machine = Start();
    machine->Apply({c.deltaT, c.attenuation});
    std::vector<float> output = Run(*machine, input, {1000});
    const double r = c.attenuation / 256.0;
    const double bound = 1.0 / (1.0 - r);  // |x| <= 1 and the gains sum to less than r / (1 - r)
    for (size_t n = 0; n < output.size(); ++n) {
      ASSERT_TRUE(std::isfinite(output[n]) && std::fabs(output[n]) <= bound) << n << ": " << output[n];
      // With no delay the one tap is the sample itself.
      if (c.deltaT == 0) {
        ASSERT_EQ(output[n], static_cast<float>(input[n] + r * input[n])) << n;
      }
    }
  }
}

// The machine against the plain per-sample train, side by side: the same result, the same bits
// and the same ring position after every block, over random settings, modes and block lengths.
// Each phase draws its settings from its own ranges and runs past a full turn of the ring where
// it can, so that runs are cut wherever stores and taps pass the ring's end.
TEST_F(BounceTest, OutputEqualsThePerSampleTrainBitForBit) {
  struct Phase {
    const char* what;
    uint32_t deltaTLow, deltaTHigh, attenuationLow, attenuationHigh;
    long samples;
  };
  const Phase phases[] = {
      {"declared ranges", 1, 65534, 0, 192, 800000},
      {"short delays", 1, 40, 0, 192, 50000},
      {"far trains", 50000, 65534, 160, 192, 400000},
      {"farthest train, 3 slots from the end", 65534, 65534, 192, 192, 400000},
      {"Delta T 0", 0, 0, 0, 192, 20000},
      {"above the declared attenuations", 0, 65534, 193, 254, 30000},
  };
  for (EchoWidth width : AvailableWidths()) {
    SCOPED_TRACE(EchoWidthName(width));
    std::mt19937 random(7001);
    auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);

    auto machine = Start();
    MutableStateOf(*machine).width = width;
    reference::BounceReference plain;
    for (const Phase& phase : phases) {
      SCOPED_TRACE(phase.what);
      long done = 0;
      for (bool first = true; done < phase.samples; first = false) {
        if (first || uniform(0, 2) == 0) {
          // At a phase's start both settings come from its ranges; later either may be noValue.
          uint32_t deltaT = uniform(phase.deltaTLow, phase.deltaTHigh);
          uint32_t attenuation = uniform(phase.attenuationLow, phase.attenuationHigh);
          if (!first && uniform(0, 3) == 0) deltaT = 65535;
          if (!first && uniform(0, 3) == 0) attenuation = 255;
          machine->Apply({deltaT, attenuation});
          plain.ApplyParameters(deltaT, attenuation);
        }
        const int32_t count = static_cast<int32_t>(uniform(1, 1u << uniform(0, 15)));
        const int32_t mode = uniform(0, 4) != 0 ? ModeInput | ModeOutput : static_cast<int32_t>(uniform(0, 4));
        std::vector<float> block(count);
        for (float& s : block) s = sample(random);
        std::vector<float> expected = block;
        const bool expectedResult = plain.ProcessBlock(expected.data(), count, mode);
        ASSERT_EQ(machine->ProcessBlock(block.data(), count, mode), expectedResult);
        const BounceEcho& state = StateOf<BounceEcho>(*machine);
        ASSERT_EQ(FirstDifference(block, expected), -1)
            << "block of " << count << " from sample " << done << ", attenuation " << plain.attenuation() << ", delay "
            << plain.delaySamples() << ", mode " << mode << ", write index before "
            << (plain.writeIndex() + (mode == 0 ? 0 : count)) % RingLength;
        ASSERT_EQ(state.writeIndex, plain.writeIndex());
        done += count;
      }
    }
  }
}

// Each width against the plain train on the same cases: every block length from 1 to past the
// widest group, once with the block's stores passing the ring's end and once from a random place,
// for trains whose taps reach into a group, the starting train, the farthest (which reads its taps
// before storing a group) and random ones within the declared ranges. Once over noise, in the plain
// kernel, and once over samples near and in the subnormal range, in the exact one; no block raises
// the denormal-operand or underflow flag.
TEST_F(BounceTest, EveryWidthGivesThePlainTrainsBitsForEveryBlockLength) {
  struct Train {
    uint32_t deltaT, attenuation;
  };
  std::vector<Train> trains = {{2, 128}, {3, 192}, {13, 100}, {35, 192}, {4096, 128}, {65534, 192}, {65534, 0}};
  std::mt19937 random(3003);
  auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
  for (int i = 0; i < 3; ++i) trains.push_back({uniform(1, 65534), uniform(0, 192)});
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (bool nearSubnormal : {false, true}) {
    SCOPED_TRACE(nearSubnormal ? "near and in the subnormal range" : "noise");
    auto sample = [&] { return nearSubnormal ? SubnormalMix(random) : noise(random); };
    std::vector<float> history(RingLength);
    for (float& s : history) s = sample();
    const int32_t longest = 2 * EchoGroupLimit + 5;
    std::vector<std::vector<float>> blocks;
    for (int32_t count = 1; count <= longest; ++count) {
      for (int place = 0; place < 2; ++place) {
        blocks.emplace_back(count);
        for (float& s : blocks.back()) s = sample();
      }
    }
    std::vector<int32_t> starts;
    for (size_t b = 0; b < blocks.size(); ++b) {
      starts.push_back(b % 2 == 0 ? static_cast<int32_t>(blocks[b].size() / 2)
                                  : static_cast<int32_t>(uniform(0, RingLength - 1)));
    }

    for (EchoWidth width : AvailableWidths()) {
      auto machine = Start();
      MutableStateOf(*machine).width = width;
      reference::BounceReference plain;
      // A full ring of history first, the same on both sides.
      std::vector<float> input = history;
      machine->ProcessBlock(input.data(), RingLength, ModeInput);
      plain.ProcessBlock(input.data(), RingLength, ModeInput);
      for (const Train& train : trains) {
        machine->Apply({train.deltaT, train.attenuation});
        plain.ApplyParameters(train.deltaT, train.attenuation);
        for (size_t b = 0; b < blocks.size(); ++b) {
          MutableStateOf(*machine).writeIndex = starts[b];
          plain.MoveWriteIndex(starts[b]);
          // Tiny samples lie all over this history, wherever the block is stored.
          if (nearSubnormal) MutableStateOf(*machine).samplesSinceTiny = 0;
          std::vector<float> block = blocks[b], expected = blocks[b];
          const int32_t count = static_cast<int32_t>(block.size());
          plain.ProcessBlock(expected.data(), count, ModeInput | ModeOutput);
          bool result = false;
          ASSERT_EQ(SubnormalFlagsOfBlock(machine->machine(), block.data(), count, ModeInput | ModeOutput, &result),
                    0u);
          ASSERT_TRUE(result);
          ASSERT_EQ(FirstDifference(block, expected), -1)
              << EchoWidthName(width) << ", Delta T " << train.deltaT << ", attenuation " << train.attenuation
              << ", block of " << count << " stored from " << starts[b];
          ASSERT_EQ(StateOf<BounceEcho>(*machine).writeIndex, plain.writeIndex());
        }
      }
    }
  }
}

// What a filter's tail and other near-silent signals feed the echo, a host tick at a time, through
// the starting train, a short one, a one-tap train that halves and the longest: for as long as the
// farthest tap takes to hear it all, no block raises the denormal-operand or underflow flag, and
// every sample is the plain train's.
TEST_F(BounceTest, SubnormalInputsRaiseNoFlagsAndKeepThePlainBits) {
  const int32_t tick = 2756;
  struct Input {
    const char* what;
    std::function<std::vector<float>(size_t length)> make;
  };
  const Input inputs[] = {
      {"the filter's starting state: a limit cycle of +-2^-135",
       [](size_t length) {
         std::vector<float> signal(length);
         for (size_t i = 0; i < length; ++i) signal[i] = i % 2 == 0 ? 0x1p-135f : -0x1p-135f;
         return signal;
       }},
      {"the tail of a resonant low-pass filter after one impulse",
       [](size_t length) {
         reference::FilterReference lowPass;
         lowPass.ApplyParameters({32768, 1000, 32769, 65000, 32768});
         std::vector<float> signal(length, 0.0f);
         signal[0] = 1.0f;
         lowPass.ProcessBlock(signal.data(), static_cast<int32_t>(length), ModeInput | ModeOutput);
         return signal;
       }},
      {"noise with one sample in 20 subnormal",
       [](size_t length) {
         std::mt19937 random(20);
         std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
         std::vector<float> signal(length);
         for (size_t i = 0; i < length; ++i) {
           signal[i] = i % 20 == 7 ? std::bit_cast<float>(static_cast<uint32_t>(random()) & 0x807fffffu) : noise(random);
         }
         return signal;
       }},
      {"a random mix near and in the subnormal range",
       [](size_t length) {
         std::mt19937 random(21);
         std::vector<float> signal(length);
         for (float& s : signal) s = SubnormalMix(random);
         return signal;
       }},
      // Normal floats alone, whose echoes and sums fall below the smallest normal one.
      {"the smallest normal floats, of both signs",
       [](size_t length) {
         std::mt19937 random(22);
         std::vector<float> signal(length);
         for (float& s : signal) s = std::bit_cast<float>((static_cast<uint32_t>(random()) & 0x80ffffffu) | 0x00800000u);
         return signal;
       }},
  };
  struct Train {
    std::optional<uint32_t> deltaT, attenuation;
    int32_t reach;  // the farthest tap
  };
  const Train trains[] = {{{}, {}, 11022}, {3, 192, 12}, {1, 128, 1}, {65534, 192, 352795}};
  for (EchoWidth width : AvailableWidths()) {
    for (const Train& train : trains) {
      // Blocks until the farthest tap has heard the whole of the first one.
      const int32_t blocks = std::max(30, train.reach / tick + 2);
      for (const Input& input : inputs) {
        SCOPED_TRACE(testing::Message() << EchoWidthName(width) << ", Delta T " << train.deltaT.value_or(65535)
                                        << ", " << input.what);
        const std::vector<float> signal = input.make(static_cast<size_t>(blocks) * tick);
        long tiny = 0;  // not zero and below 2^-48
        for (float s : signal) tiny += s != 0.0f && std::fabs(s) < 0x1p-48f;
        ASSERT_GT(tiny, blocks * tick / 25);

        auto machine = Start();
        MutableStateOf(*machine).width = width;
        machine->Apply({train.deltaT, train.attenuation});
        reference::BounceReference plain;
        plain.ApplyParameters(train.deltaT.value_or(65535), train.attenuation.value_or(255));
        for (int32_t b = 0; b < blocks; ++b) {
          std::vector<float> block(signal.begin() + b * tick, signal.begin() + (b + 1) * tick);
          std::vector<float> expected = block;
          plain.ProcessBlock(expected.data(), tick, ModeInput | ModeOutput);
          ASSERT_EQ(SubnormalFlagsOfBlock(machine->machine(), block.data(), tick, ModeInput | ModeOutput), 0u)
              << "block " << b;
          ASSERT_EQ(FirstDifference(block, expected), -1) << "block " << b;
        }
      }
    }
  }
}

// Random settings, modes and block lengths over blocks of every kind in turn (noise, silence,
// noise with a few subnormals, a mix near and in the subnormal range, tiny normals alone, the
// smallest normals alone), so that trains go from the plain kernel to the exact one and back, in
// the middle of blocks too, and round the ring: no block raises a flag, and every sample and the ring position are the plain train's.
TEST_F(BounceTest, BlocksOfNormalAndSubnormalSamplesInTurnKeepThePlainBits) {
  struct Phase {
    const char* what;
    uint32_t deltaTLow, deltaTHigh, attenuationLow, attenuationHigh;
    long samples;
  };
  const Phase phases[] = {
      {"declared ranges", 1, 65534, 0, 192, 500000},
      {"short delays", 1, 40, 0, 192, 30000},
      {"farthest trains", 60000, 65534, 180, 192, 400000},
      {"above the declared attenuations", 0, 65534, 193, 254, 20000},
  };
  for (EchoWidth width : AvailableWidths()) {
    SCOPED_TRACE(EchoWidthName(width));
    std::mt19937 random(2700);
    auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    auto machine = Start();
    MutableStateOf(*machine).width = width;
    reference::BounceReference plain;
    long subnormalInputs = 0, subnormalOutputs = 0;
    for (const Phase& phase : phases) {
      SCOPED_TRACE(phase.what);
      for (long done = 0; done < phase.samples;) {
        if (done == 0 || uniform(0, 3) == 0) {
          const uint32_t deltaT = uniform(phase.deltaTLow, phase.deltaTHigh);
          const uint32_t attenuation = uniform(phase.attenuationLow, phase.attenuationHigh);
          machine->Apply({deltaT, attenuation});
          plain.ApplyParameters(deltaT, attenuation);
        }
        const int32_t count = static_cast<int32_t>(uniform(1, 1u << uniform(0, 14)));
        const uint32_t pick = uniform(0, 9);
        const int32_t mode = pick < 7 ? ModeInput | ModeOutput : static_cast<int32_t>(pick - 7);
        const uint32_t kind = uniform(0, 5);
        std::vector<float> block(count);
        for (float& s : block) {
          switch (kind) {
            case 0: s = noise(random); break;
            case 1: s = 0.0f; break;
            case 2: s = uniform(0, 99) == 0 ? std::bit_cast<float>(uniform(1, 0x007fffff)) : noise(random); break;
            case 3: s = SubnormalMix(random); break;
            case 4: s = std::bit_cast<float>(uniform(0, 1) << 31 | uniform(0x00800000, 0x277fffff)); break;
            default: s = std::bit_cast<float>(uniform(0, 1) << 31 | uniform(0x00800000, 0x00ffffff)); break;
          }
          subnormalInputs += std::fpclassify(s) == FP_SUBNORMAL;
        }
        std::vector<float> expected = block;
        const bool expectedResult = plain.ProcessBlock(expected.data(), count, mode);
        bool result = false;
        ASSERT_EQ(SubnormalFlagsOfBlock(machine->machine(), block.data(), count, mode, &result), 0u)
            << "block of " << count << " from sample " << done << ", kind " << kind << ", mode " << mode;
        ASSERT_EQ(result, expectedResult);
        ASSERT_EQ(FirstDifference(block, expected), -1)
            << "block of " << count << " from sample " << done << ", kind " << kind << ", attenuation "
            << plain.attenuation() << ", delay " << plain.delaySamples() << ", mode " << mode;
        ASSERT_EQ(StateOf<BounceEcho>(*machine).writeIndex, plain.writeIndex());
        if (mode & ModeOutput) {
          for (float y : block) subnormalOutputs += std::fpclassify(y) == FP_SUBNORMAL;
        }
        done += count;
      }
    }
    EXPECT_GT(subnormalInputs, 50000);
    EXPECT_GT(subnormalOutputs, 5000);
  }
}

// Where the newest tiny sample lies decides the kernel: a train whose farthest tap does not reach
// it runs the plain one, so that normal input soon runs as fast as before.
TEST_F(BounceTest, TheNewestTinySampleIsTrackedThroughEveryMode) {
  struct Step {
    int32_t count, mode;
    int32_t tinyAt;  // the one tiny input's index, or -1
    int32_t since;   // samplesSinceTiny after the block
  };
  const Step steps[] = {
      {100, ModeInput | ModeOutput, -1, RingLength},
      {100, ModeInput | ModeOutput, 10, 89},
      {50, ModeOutput, 10, 139},           // silence is recorded, whatever the buffer holds
      {20, ModeInput, 19, 0},              // recording alone
      {20, 0, 3, 0},                       // nothing recorded
      {RingLength - 1, ModeInput, -1, RingLength - 1},
      {1, ModeInput | ModeOutput, -1, RingLength},
  };
  auto machine = Start();
  EXPECT_EQ(StateOf<BounceEcho>(*machine).samplesSinceTiny, RingLength);
  for (const Step& step : steps) {
    std::vector<float> block(step.count, 0.5f);
    if (step.tinyAt >= 0) block[step.tinyAt] = 0x1.8p-60f;
    machine->ProcessBlock(block.data(), step.count, step.mode);
    EXPECT_EQ(StateOf<BounceEcho>(*machine).samplesSinceTiny, step.since) << "block of " << step.count;
  }
}

#if YORL_TARGET_X86_32
// Calls ProcessBlock through the table with ESP at 16-byte alignment minus `shift` before the
// arguments go on, as a host that keeps the stack only 4-byte aligned may call it.
bool ProcessBlockWithStackShift(MachineBase* machine, float* samples, int32_t count, int32_t mode, int32_t shift) {
  struct Call {
    void* operation;
    MachineBase* machine;
    float* samples;
    int32_t count, mode, shift;
    uint32_t result, savedStack;
  } call = {reinterpret_cast<void*>(machine->operations->ProcessBlock), machine, samples, count, mode, shift, 0, 0};
  __asm__ volatile(
      "movl %%esp, 28(%%esi)\n\t"
      "movl %%esp, %%eax\n\t"
      "andl $-16, %%eax\n\t"
      "subl 20(%%esi), %%eax\n\t"
      "movl %%eax, %%esp\n\t"
      "pushl 16(%%esi)\n\t"
      "pushl 12(%%esi)\n\t"
      "pushl 8(%%esi)\n\t"
      "movl 4(%%esi), %%ecx\n\t"
      "call *(%%esi)\n\t"
      "movl 28(%%esi), %%esp\n\t"
      "movzbl %%al, %%eax\n\t"
      "movl %%eax, 24(%%esi)"
      :
      : "S"(&call)
      : "eax", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  return call.result != 0;
}

// The vector code keeps its own alignment: every stack alignment a host may call with gives the
// same bits, at every vector width, at the starting state and for the farthest train.
TEST_F(BounceTest, AnyStackAlignmentOfTheCallerGivesTheSameBits) {
  for (EchoWidth width : AvailableWidths()) {
    auto machine = Start();
    MutableStateOf(*machine).width = width;
    reference::BounceReference plain;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (uint32_t deltaT : {65535u, 65534u}) {
      machine->Apply({deltaT, deltaT == 65535u ? 255u : 192u});
      plain.ApplyParameters(deltaT, deltaT == 65535u ? 255u : 192u);
      for (int32_t shift : {0, 4, 8, 12}) {
        std::vector<float> block(2756);
        for (float& s : block) s = sample(random);
        std::vector<float> expected = block;
        plain.ProcessBlock(expected.data(), 2756, ModeInput | ModeOutput);
        EXPECT_TRUE(ProcessBlockWithStackShift(machine->machine(), block.data(), 2756, ModeInput | ModeOutput, shift));
        EXPECT_EQ(FirstDifference(block, expected), -1)
            << EchoWidthName(width) << ", Delta T " << deltaT << ", shift " << shift;
      }
    }
  }
}
#endif

class BounceAllocationTest : public BounceTest {
 protected:
  void SetUp() override {
    BounceTest::SetUp();
    if (!probes::allocation::Available()) GTEST_SKIP() << "no allocation probe in this build";
    std::string error;
    ASSERT_TRUE(probes::allocation::Attach(*library, &error)) << error;
  }
};

TEST_F(BounceAllocationTest, CreateMachineGivesNullWhenTheObjectOrTheRingIsRefused) {
  struct Case {
    long refuseFrom;
    long allocations, releases;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{1, 2, 1}}) {
    probes::allocation::Arm(c.refuseFrom);
    MachineBase* machine = library->createMachine()();
    auto counts = probes::allocation::Disarm();
    EXPECT_EQ(machine, nullptr) << "refusing from " << c.refuseFrom;
    EXPECT_EQ(counts.allocations, c.allocations) << "refusing from " << c.refuseFrom;
    EXPECT_EQ(counts.releases, c.releases) << "refusing from " << c.refuseFrom;
  }
}

TEST_F(BounceAllocationTest, OnlyCreationTakesStorageAndDestructionGivesItAllBack) {
  // Destroyed before Initialize, and destroyed after a full life.
  for (bool used : {false, true}) {
    probes::allocation::Arm();
    MachineBase* machine = library->createMachine()();
    auto created = probes::allocation::Disarm();
    ASSERT_NE(machine, nullptr);
    probes::allocation::Counts usedCounts{0, 0};
    if (used) {
      std::vector<float> block(512, 0.5f);
      std::memset(machine->values, 0xff, library->valueBlockSize());  // no change
      probes::allocation::Arm();
      machine->operations->Initialize(machine, 0);
      machine->operations->ProcessBlock(machine, block.data(), 512, ModeInput | ModeOutput);
      machine->operations->Initialize(machine, 0);
      machine->operations->ApplyParameters(machine);
      machine->operations->ProcessBlock(machine, block.data(), 512, ModeOutput);
      usedCounts = probes::allocation::Disarm();
    }
    probes::allocation::Arm();
    machine->operations->Destroy(machine, DestroyFreeStorage);
    auto destroyed = probes::allocation::Disarm();
    EXPECT_EQ(created.allocations, 2) << used;
    EXPECT_EQ(usedCounts.allocations, 0) << used;
    EXPECT_EQ(usedCounts.releases, 0) << used;
    EXPECT_EQ(destroyed.releases, 2) << used;
  }
}

// One sample that is not finite, in a stream of noise: it reaches the output only at its own place
// and at the taps of its train, and every output after the last tap is finite and, bit for bit,
// what the machine gives when that sample is 0, as is every output the train does not reach.
TEST_F(BounceTest, ANonFiniteInputIsForgottenOnceItsTrainHasPassed) {
  struct Setting {
    uint32_t deltaT, attenuation;
  };
  const Setting settings[] = {{4096, 128}, {1200, 180}, {1, 128}, {65534, 0}, {65534, 192}};
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0xffd23456u),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  std::mt19937 random(29);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (const Setting& setting : settings) {
    const std::vector<Tap> taps = ClosedFormTaps(setting.attenuation, DelayOf(setting.deltaT));
    const size_t at = 3000, reach = static_cast<size_t>(taps.back().distance);
    std::vector<bool> reached(at + reach + 6000, false);
    reached[at] = true;
    for (const Tap& tap : taps) reached[at + tap.distance] = true;
    for (float value : bad) {
      SCOPED_TRACE(testing::Message() << "Delta T " << setting.deltaT << ", attenuation " << setting.attenuation
                                      << ", input " << value);
      std::vector<float> input(reached.size());
      for (float& s : input) s = sample(random);
      input[at] = 0.0f;
      auto clean = Start(), hit = Start();
      clean->Apply({setting.deltaT, setting.attenuation});
      hit->Apply({setting.deltaT, setting.attenuation});
      const std::vector<float> expected = Run(*clean, input, {2756});
      input[at] = value;
      const std::vector<float> output = Run(*hit, input, {2756});
      for (size_t n = 0; n < output.size(); ++n) {
        if (reached[n]) {
          ASSERT_FALSE(std::isfinite(output[n])) << "sample " << n;
        } else {
          ASSERT_EQ(std::memcmp(&output[n], &expected[n], sizeof(float)), 0)
              << "sample " << n << ": " << output[n] << ", expected " << expected[n];
        }
      }
    }
  }
}

}  // namespace
}  // namespace yorl::test

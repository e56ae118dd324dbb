// The LV2 libraries as a host loads them, against the same machine driven through its native twin
// in the call order that the LV2 edition promises: bit for bit.
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/probes/allocation.h"
#include "tests/test_support.h"

namespace yorl {
namespace {

namespace probe = probes::allocation;
constexpr double Rate = 44100.0;
constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

using Values = std::vector<std::optional<uint32_t>>;

// A fixture signal that shows every coefficient and every tap: an impulse, then noise.
std::vector<float> Signal(int length) {
  std::vector<float> signal(static_cast<std::size_t>(length));
  uint32_t state = 12345;
  for (auto& s : signal) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int32_t>(state) >> 8) / 8388608.0f * 0.5f;
  }
  signal[0] = 1.0f;
  return signal;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Edition {
  const char* bundle;    // "yorl-tavrin"
  const char* uri;
  const char* machine;   // the native twin, "Yorl Tavrin"
};
const Edition tavrin = {"yorl-tavrin", "urn:yorl:tavrin", "Yorl Tavrin"};
const Edition sprunde = {"yorl-sprunde", "urn:yorl:sprunde", "Yorl Sprunde"};

class Lv2Library {
 public:
  explicit Lv2Library(const Edition& edition) {
    const std::string path = std::string(YORL_LV2_DIST_DIR "/") + edition.bundle + ".lv2/" + edition.bundle + ".so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    if (handle_ == nullptr) return;
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle_, "lv2_descriptor"));
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return;
    descriptor_ = entry(0);
    EXPECT_EQ(entry(1), nullptr);
  }
  ~Lv2Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  const LV2_Descriptor* descriptor() const { return descriptor_; }

 private:
  void* handle_ = nullptr;
  const LV2_Descriptor* descriptor_ = nullptr;
};

// One LV2 instance with its ports: the controls and the two audio buffers are the test's.
class Lv2Instance {
 public:
  Lv2Instance(const LV2_Descriptor& descriptor, int controlCount, double rate = Rate)
      : descriptor_(descriptor), controls_(static_cast<std::size_t>(controlCount)) {
    handle_ = descriptor_.instantiate(&descriptor_, rate, "/nowhere/", nullptr);
  }
  ~Lv2Instance() {
    if (handle_ != nullptr) descriptor_.cleanup(handle_);
  }
  bool ok() const { return handle_ != nullptr; }
  void Activate() { descriptor_.activate(handle_); }
  void ConnectControls() {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      descriptor_.connect_port(handle_, static_cast<uint32_t>(2 + i), &controls_[i]);
    }
  }
  float& control(int index) { return controls_[static_cast<std::size_t>(index)]; }
  // The level output, after the controls.
  void ConnectLevel(float* level) {
    descriptor_.connect_port(handle_, static_cast<uint32_t>(2 + controls_.size()), level);
  }
  // Runs one block, the output in a buffer of its own or (inPlace) over the input.
  void Run(float* input, float* output, uint32_t count) {
    descriptor_.connect_port(handle_, 0, input);
    descriptor_.connect_port(handle_, 1, output);
    descriptor_.run(handle_, count);
  }
  std::vector<float> Play(const std::vector<float>& input, bool inPlace = false) {
    std::vector<float> in = input, out(input.size(), -7.0f);
    if (inPlace) {
      Run(in.data(), in.data(), static_cast<uint32_t>(in.size()));
      return in;
    }
    Run(in.data(), out.data(), static_cast<uint32_t>(in.size()));
    EXPECT_TRUE(SameBits(in, input)) << "the input buffer was written";
    return out;
  }

 private:
  const LV2_Descriptor& descriptor_;
  LV2_Handle handle_ = nullptr;
  std::vector<float> controls_;
};

// The machine through its native twin, driven as the LV2 edition promises to drive it.
class Reference {
 public:
  explicit Reference(const Edition& edition) : library_(test::OpenPlugin(test::DeliverablePath(edition.machine))) {
    if (library_) machine_ = test::StartMachine(*library_, 5512);
  }
  bool ok() const { return machine_ != nullptr; }
  void Apply(const Values& values) { machine_->Apply(values); }
  std::vector<float> Play(std::vector<float> samples) {
    machine_->ProcessBlock(samples.data(), static_cast<int32_t>(samples.size()), ModeInput | ModeOutput);
    return samples;
  }
  int parameterCount() const { return library_->descriptor().parameterCount; }

 private:
  std::unique_ptr<host::InProcessLibrary> library_;
  std::unique_ptr<host::InProcessMachine> machine_;
};

// A control value and the raw value it must give, one parameter at a time from the defaults.
struct ControlCase {
  const Edition* edition;
  int parameter;
  float control;
  uint32_t raw;
};

class ControlValue : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlValue, IsRoundedAndClampedAndNonFiniteGivesTheDefault) {
  const ControlCase& c = GetParam();
  Lv2Library library(*c.edition);
  ASSERT_NE(library.descriptor(), nullptr);
  Reference reference(*c.edition);
  ASSERT_TRUE(reference.ok());
  const int count = reference.parameterCount();
  const std::vector<uint32_t> defaults =
      c.edition == &tavrin ? std::vector<uint32_t>{49152, 65534, 32767, 32767, 16384} : std::vector<uint32_t>{4096, 128};

  Lv2Instance instance(*library.descriptor(), count);
  ASSERT_TRUE(instance.ok());
  instance.Activate();
  instance.ConnectControls();
  Values values(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    instance.control(i) = static_cast<float>(defaults[static_cast<std::size_t>(i)]);
    values[static_cast<std::size_t>(i)] = defaults[static_cast<std::size_t>(i)];
  }
  instance.control(c.parameter) = c.control;
  values[static_cast<std::size_t>(c.parameter)] = c.raw;
  reference.Apply(values);
  // Long enough for the first two echoes at the largest Delta T.
  const std::vector<float> input = Signal(c.edition == &sprunde ? 2 * 88200 + 64 : 256);
  EXPECT_TRUE(SameBits(instance.Play(input), reference.Play(input)))
      << "control " << c.control << " should act as raw " << c.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ControlValue,
    ::testing::Values(
        // b0: 0..65534, default 49152
        ControlCase{&tavrin, 0, 40000.0f, 40000}, ControlCase{&tavrin, 0, 40000.49f, 40000},
        ControlCase{&tavrin, 0, 40000.5f, 40001}, ControlCase{&tavrin, 0, 39999.6f, 40000},
        ControlCase{&tavrin, 0, 65534.4f, 65534}, ControlCase{&tavrin, 0, 65535.0f, 65534},
        ControlCase{&tavrin, 0, 1e30f, 65534}, ControlCase{&tavrin, 0, -0.4f, 0}, ControlCase{&tavrin, 0, -1.0f, 0},
        ControlCase{&tavrin, 0, -1e30f, 0}, ControlCase{&tavrin, 0, Nan, 49152}, ControlCase{&tavrin, 0, Inf, 49152},
        ControlCase{&tavrin, 0, -Inf, 49152},
        // "a2" rescales a1 at every application: the value it is given matters to the last step.
        ControlCase{&tavrin, 3, 0.5f, 1}, ControlCase{&tavrin, 3, 70000.0f, 65534},
        // Delta T: 1..65534, default 4096; its noValue 65535 and 0 never reach the machine.
        ControlCase{&sprunde, 0, 0.0f, 1}, ControlCase{&sprunde, 0, 0.49f, 1}, ControlCase{&sprunde, 0, -5.0f, 1},
        ControlCase{&sprunde, 0, 1.5f, 2}, ControlCase{&sprunde, 0, 2.5f, 3}, ControlCase{&sprunde, 0, 65535.0f, 65534},
        ControlCase{&sprunde, 0, 65534.5f, 65534}, ControlCase{&sprunde, 0, Nan, 4096},
        ControlCase{&sprunde, 0, -Inf, 4096},
        // Attenuation: 0..192, default 128; 255 would be its noValue.
        ControlCase{&sprunde, 1, 192.4f, 192}, ControlCase{&sprunde, 1, 193.0f, 192},
        ControlCase{&sprunde, 1, 255.0f, 192}, ControlCase{&sprunde, 1, -0.6f, 0}, ControlCase{&sprunde, 1, 63.5f, 64},
        ControlCase{&sprunde, 1, Inf, 128}, ControlCase{&sprunde, 1, Nan, 128}));

class Lifecycle : public ::testing::Test {
 protected:
  Lv2Library library{tavrin};
  Reference reference{tavrin};
  const std::vector<float> block = Signal(64);

  // The low-pass setting, as the controls and as the value block.
  static constexpr uint32_t lowPass[5] = {32819, 211, 32872, 64616, 32819};
  void SetLowPass(Lv2Instance& instance) {
    for (int i = 0; i < 5; ++i) instance.control(i) = static_cast<float>(lowPass[i]);
  }
  static Values LowPass() { return {lowPass[0], lowPass[1], lowPass[2], lowPass[3], lowPass[4]}; }
};

// A host may connect the ports only after activating; the first run applies every control, and
// later runs apply only the controls that moved (a moved "a2" alone rescales a1; an unmoved one
// must not be applied again, since each application of "a2" rescales a1 once more).
TEST_F(Lifecycle, PortsConnectedAfterActivateAndOnlyMovedControlsApplied) {
  ASSERT_NE(library.descriptor(), nullptr);
  ASSERT_TRUE(reference.ok());
  Lv2Instance instance(*library.descriptor(), 5);
  ASSERT_TRUE(instance.ok());
  instance.Activate();
  instance.ConnectControls();
  SetLowPass(instance);

  reference.Apply(LowPass());
  EXPECT_TRUE(SameBits(instance.Play(block), reference.Play(block)));
  EXPECT_TRUE(SameBits(instance.Play(block), reference.Play(block))) << "unmoved controls were applied again";
  instance.control(3) = 64616.3f;  // rounds to the value already applied
  EXPECT_TRUE(SameBits(instance.Play(block), reference.Play(block))) << "a control that did not move was applied";
  instance.control(3) = 64000.0f;
  reference.Apply({std::nullopt, std::nullopt, std::nullopt, 64000u, std::nullopt});
  EXPECT_TRUE(SameBits(instance.Play(block), reference.Play(block))) << "a moved a2 must be applied alone";
  instance.control(1) = 300.0f;
  instance.control(4) = 33000.0f;
  reference.Apply({std::nullopt, 300u, std::nullopt, std::nullopt, 33000u});
  EXPECT_TRUE(SameBits(instance.Play(block, /*inPlace=*/true), reference.Play(block)));
}

// run(0) changes nothing, not even the pending first application; activating again starts the
// machine afresh and applies every control once more.
TEST_F(Lifecycle, EmptyRunDoesNothingAndActivateStartsAfresh) {
  ASSERT_NE(library.descriptor(), nullptr);
  Lv2Instance instance(*library.descriptor(), 5);
  ASSERT_TRUE(instance.ok());
  instance.ConnectControls();
  SetLowPass(instance);
  instance.Activate();
  float in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
  instance.Run(in, out, 0);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(out[3], 9.0f);

  std::vector<float> first;
  {
    Reference fresh(tavrin);
    ASSERT_TRUE(fresh.ok());
    fresh.Apply(LowPass());
    first = fresh.Play(block);
  }
  EXPECT_TRUE(SameBits(instance.Play(block), first));
  instance.Play(block);
  instance.Activate();
  EXPECT_TRUE(SameBits(instance.Play(block), first)) << "activate did not start the machine afresh";
}

// The largest magnitude of a run's output, NaNs passed over.
float Peak(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float y : samples) peak = std::isnan(y) ? peak : std::max(peak, std::fabs(y));
  return peak;
}

// One NaN in a run: its output is not finite from there on, and from the next run on the output
// is finite and the low-pass's from an empty history, bit for bit. The level port holds each
// run's largest output magnitude, the NaNs not counted.
TEST_F(Lifecycle, ANaNIsForgottenByTheNextRun) {
  ASSERT_NE(library.descriptor(), nullptr);
  Lv2Instance instance(*library.descriptor(), 5);
  ASSERT_TRUE(instance.ok());
  instance.Activate();
  instance.ConnectControls();
  float level = -1.0f;
  instance.ConnectLevel(&level);
  SetLowPass(instance);
  const std::vector<float> before = instance.Play(block);
  EXPECT_EQ(level, Peak(before));
  EXPECT_GT(level, 0.0f);
  std::vector<float> bad = block;
  bad[10] = Nan;
  const std::vector<float> hit = instance.Play(bad);
  for (std::size_t i = 0; i < hit.size(); ++i) EXPECT_EQ(std::isfinite(hit[i]), i < 10) << "sample " << i;
  EXPECT_EQ(level, Peak(hit));
  instance.Play(std::vector<float>(64, 0.0f));
  EXPECT_EQ(level, 0.0f) << "silence after the NaN: the NaN's history is gone";

  Reference fresh(tavrin);
  ASSERT_TRUE(fresh.ok());
  fresh.Apply(LowPass());
  for (int run = 0; run < 3; ++run) {
    const std::vector<float> output = instance.Play(block);
    for (float y : output) ASSERT_TRUE(std::isfinite(y)) << "run " << run;
    EXPECT_TRUE(SameBits(output, fresh.Play(block))) << "run " << run;
  }
}

// Both machines: the echo's ring is taken in instantiate, so each allocation refused in turn gives
// a null instance that has given everything back; activate and run take nothing.
TEST(Lv2Storage, RefusedAllocationsGiveNullInstancesAndRunAllocatesNothing) {
  if (!probe::Available()) GTEST_SKIP() << "no allocation probe in this build";
  for (const Edition* edition : {&tavrin, &sprunde}) {
    SCOPED_TRACE(edition->bundle);
    Lv2Library library(*edition);
    ASSERT_NE(library.descriptor(), nullptr);
    const int controls = edition == &tavrin ? 5 : 2;
    const LV2_Descriptor& descriptor = *library.descriptor();
    for (long refuse = 0;; ++refuse) {
      ASSERT_LT(refuse, 8) << "an instance takes more storage than expected";
      probe::Arm(refuse);
      LV2_Handle handle = descriptor.instantiate(&descriptor, Rate, "/nowhere/", nullptr);
      if (handle == nullptr) {
        probe::Counts counts = probe::Disarm();
        EXPECT_EQ(counts.allocations, refuse + 1) << "refusing allocation " << refuse;
        EXPECT_EQ(counts.releases, refuse) << "refusing allocation " << refuse << " leaked";
        continue;
      }
      probe::Disarm();
      descriptor.cleanup(handle);
      auto instance = std::make_unique<Lv2Instance>(descriptor, controls);
      ASSERT_TRUE(instance->ok());
      instance->ConnectControls();
      for (int i = 0; i < controls; ++i) instance->control(i) = 1.0f;
      std::vector<float> in = Signal(256), out(256);
      probe::Arm();
      instance->Activate();
      for (int step = 0; step < 8; ++step) {
        instance->control(step % controls) = static_cast<float>(step * 7);
        instance->Run(in.data(), out.data(), 256);
      }
      probe::Counts counts = probe::Disarm();
      EXPECT_EQ(counts.allocations, 0) << "activate or run allocated";
      EXPECT_GE(refuse, 2) << "an instance needs its own record and its machine";
      break;
    }
  }
}

}  // namespace
}  // namespace yorl

// Parameter texts whatever locale the calling process has set: every text of both machines, at
// the ends of every range, at every exact tie of the last decimal and at random settings, read
// in the C locale and again after the process has switched its C library to locales whose
// decimal separator is a comma. Under wine the calls go through the MSVC-ABI caller and the
// switch is msvcrt's own, the C runtime the DLLs share with their host.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "machines/sprunde/bounce_echo.h"
#include "machines/tavrin/coefficient_filter.h"
#include "tests/test_support.h"
#ifdef _WIN32
#include "host/msvc/msvc_caller.h"
#endif

namespace yorl::test {
namespace {

using Values = std::vector<std::optional<uint32_t>>;
constexpr std::nullopt_t none = std::nullopt;

// The locales a host might switch to, in this platform's names.
#ifdef _WIN32
const char* const commaLocales[] = {"French_France.1252", "German_Germany.1252"};
#else
const char* const commaLocales[] = {"fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR.utf8", "de_DE.utf8", "fr_FR", "de_DE"};
#endif

const char* Text(const host::InProcessMachine& machine, int32_t index) {
#ifdef _WIN32
  int delta = 99;
  const char* text = MsvcParameterText(machine.machine(), index, 0, &delta);
  EXPECT_EQ(delta, 0);
  return text;
#else
  return machine.machine()->operations->ParameterText(machine.machine(), index, 0);
#endif
}

// One setting: value blocks applied in turn, and the host's tick.
struct Setting {
  std::vector<Values> blocks;
  int32_t samplesPerTick = 2756;
};

// What one parameter's text is, and what the C library prints for the same quantity in the C locale.
struct Reading {
  std::string text;
  std::string printed;
};

template <class... Args>
std::string Printed(const char* format, Args... args) {
  char text[ValueTextSize];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

class Machine {
 public:
  virtual ~Machine() = default;
  virtual const char* plugin() const = 0;
  // Whether each setting's blocks apply to the starting state rather than to the setting before.
  virtual bool fromStart() const = 0;
  virtual std::vector<Setting> Settings() const = 0;
  virtual std::vector<std::string> Printed(const host::InProcessMachine& machine) const = 0;
};

class Filter : public Machine {
 public:
  const char* plugin() const override { return "Yorl Tavrin"; }
  bool fromStart() const override { return true; }

  std::vector<Setting> Settings() const override {
    std::vector<Setting> settings;
    // The ends of the range and the values next to the zero point, for every parameter at once;
    // "a1 % 1+a2" at its ends both with a2 0 and with a2 at its own ends.
    for (uint32_t v : {0u, 1u, 2u, 32766u, 32767u, 32768u, 65533u, 65534u}) {
      settings.push_back({{{v, v, v, none, v}}});
      settings.push_back({{{none, none, none, v, none}}});
      for (uint32_t a2 : {0u, 65534u}) settings.push_back({{{none, none, none, a2, none}, {none, v, none, none, none}}});
    }
    // Exact ties of the fourth decimal: b0, b1 and b2 step by 2^-14 and tie at every odd multiple
    // of 2^-5; a2, and a1 / (1 + a2) with a2 0, step by 2^-15 and tie at odd multiples of 2^-5 too.
    for (int32_t k = -31; k <= 31; k += 2) {
      const uint32_t b = static_cast<uint32_t>(32767 + k * 512);
      const uint32_t a = static_cast<uint32_t>(32767 + k * 1024);
      settings.push_back({{{b, a, b, none, b}}});
      settings.push_back({{{b - 256, none, b + 256, a, b}}});
    }
    std::mt19937 random(16);
    std::uniform_int_distribution<uint32_t> raw(0, 65535);  // 65535 is noValue: that field stays
    for (int i = 0; i < 400; ++i) {
      Setting setting;
      for (int block = 0; block < 3; ++block) {
        Values values;
        for (int p = 0; p < 5; ++p) {
          const uint32_t v = raw(random);
          values.push_back(v == 65535 ? std::optional<uint32_t>() : v);
        }
        setting.blocks.push_back(values);
      }
      settings.push_back(setting);
    }
    return settings;
  }

  std::vector<std::string> Printed(const host::InProcessMachine& machine) const override {
    const CoefficientFilter& s = StateOf<CoefficientFilter>(machine);
    std::vector<std::string> printed;
    for (double q : {static_cast<double>(s.b0), s.a1 / (s.a2 + 1.0), static_cast<double>(s.b1),
                     static_cast<double>(s.a2), static_cast<double>(s.b2)}) {
      printed.push_back(test::Printed("%.4f", q));
    }
    return printed;
  }
};

class Echo : public Machine {
 public:
  const char* plugin() const override { return "Yorl Sprunde"; }
  bool fromStart() const override { return false; }

  std::vector<Setting> Settings() const override {
    std::vector<Setting> settings;
    // The ends of both ranges, at the shortest tick, a common one and the longest.
    for (int32_t tick : {1, 2, 3, 2756, 65535, INT32_MAX}) {
      for (uint32_t deltaT : {1u, 2u, 3u, 4096u, 32767u, 65533u, 65534u}) {
        for (uint32_t attenuation : {0u, 1u, 191u, 192u}) settings.push_back({{{deltaT, attenuation}}, tick});
      }
    }
    // Every tie of the tenths: Attenuation's percentage is a multiple of 25/64 and ties at every
    // odd multiple of 0.05 that it reaches (16, 48, ...); ticks tie where 4 x delay / tick is odd,
    // which takes a tick divisible by 4; here every such delay at ticks of 4, 8, 12 and 2756.
    for (uint32_t attenuation = 16; attenuation <= 192; attenuation += 32) settings.push_back({{{none, attenuation}}});
    for (int32_t tick : {4, 8, 12, 2756}) {
      for (uint32_t deltaT = 1; deltaT <= 65534; ++deltaT) {
        const int64_t delay = static_cast<int64_t>(deltaT * DeltaTFactor);
        if ((4 * delay) % tick == 0 && ((4 * delay) / tick) % 2 == 1) settings.push_back({{{deltaT, none}}, tick});
      }
    }
    // Outside them, where a text may be cut but must stay within valueText: no tick, a negative
    // one, Delta T 0 and Attenuation past 192.
    for (int32_t tick : {0, -1, -3, INT32_MIN}) {
      for (uint32_t deltaT : {0u, 1u, 65534u}) settings.push_back({{{deltaT, 254}}, tick});
    }
    std::mt19937 random(16);
    std::uniform_int_distribution<uint32_t> deltaT(1, 65534), attenuation(0, 192);
    std::uniform_int_distribution<int32_t> tick(1, 20000);
    for (int i = 0; i < 2000; ++i) settings.push_back({{{deltaT(random), attenuation(random)}}, tick(random)});
    return settings;
  }

  std::vector<std::string> Printed(const host::InProcessMachine& machine) const override {
    const BounceEcho& s = StateOf<BounceEcho>(machine);
    const double ticks = static_cast<double>(s.delaySamples) / s.timing->samplesPerTick;
    // 0 / 0 ticks: printf's NaN varies ("-nan" in glibc); the machines write "nan".
    return {std::isnan(ticks) ? "nan ticks" : test::Printed("%.1f ticks", ticks),
            test::Printed("%.1f%%", s.attenuation * 0.390625)};
  }
};

// Every text of every setting, in order, with what printf gives for each.
std::vector<Reading> ReadAll(host::InProcessLibrary& library, const Machine& kind) {
  std::vector<Reading> readings;
  const int32_t count = library.descriptor().parameterCount;
  auto machine = StartMachine(library);
  for (const Setting& setting : kind.Settings()) {
    if (kind.fromStart()) machine->Initialize();
    machine->timing().samplesPerTick = setting.samplesPerTick;
    for (const Values& values : setting.blocks) machine->Apply(values);
    const std::vector<std::string> printed = kind.Printed(*machine);
    for (int32_t index = 0; index < count; ++index) {
      const char* text = Text(*machine, index);
      readings.push_back({text != nullptr ? std::string(text, strnlen(text, ValueTextSize)) : "(null)", printed[index]});
    }
  }
  return readings;
}

// The readings as they stand, with at most a few differences spelled out.
::testing::AssertionResult SameTexts(const std::vector<Reading>& actual, const std::vector<Reading>& expected) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << actual.size() << " texts, not " << expected.size();
  int differences = 0;
  auto failure = ::testing::AssertionFailure();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i].text != expected[i].text && differences++ < 5) {
      failure << "\n  text " << i << ": \"" << actual[i].text << "\", expected \"" << expected[i].text << "\"";
    }
  }
  if (differences == 0) return ::testing::AssertionSuccess();
  return failure << "\n  " << differences << " of " << actual.size() << " texts differ";
}

// Switches the whole C library of this process to `name` and back to "C" when it goes.
class ProcessLocale {
 public:
  explicit ProcessLocale(const char* name) : set_(std::setlocale(LC_ALL, name) != nullptr) {}
  ~ProcessLocale() { std::setlocale(LC_ALL, "C"); }
  bool commaSeparator() const { return set_ && std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

 private:
  bool set_;
};

// The formatter itself against printf in the C locale, the texts cut to valueText as snprintf
// cuts them: every kind of double (random bit patterns, subnormals, the largest), and every exact
// tie of the last decimal on fine binary grids, at each number of decimals.
TEST(FormatValueText, GivesPrintfsBytesInTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  int wrong = 0;
  long checked = 0;
  auto check = [&](double value, int decimals, const char* suffix) {
    ++checked;
    const std::string expected = std::isnan(value) ? Printed("nan%s", suffix) : Printed("%.*f%s", decimals, value, suffix);
    const std::string text = FormatValueText(value, decimals, suffix);
    if (text != expected && wrong++ < 10) {
      ADD_FAILURE() << std::hexfloat << value << " with " << decimals << " decimals: \"" << text << "\", printf \"" << expected << "\"";
    }
  };
  const char* const suffixes[] = {"", "%", " ticks", " samples per tick"};
  std::mt19937_64 random(16);
  for (int i = 0; i < 200000; ++i) {
    check(std::bit_cast<double>(random()), i % 9, suffixes[i % 4]);
    const double moderate = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 100) - 120);
    check(i % 2 ? -moderate : moderate, i % 9, suffixes[(i / 9) % 4]);
  }
  const double edges[] = {0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp+1023, -0x1.fffffffffffffp+1023,
                       1e15, 999999999999999.9, 0.5, 1.5, 2.5, -0.5, 0.05, 0.95, 9.5, 99999.95, INFINITY, -INFINITY, NAN};
  for (double value : edges) {
    for (int decimals = 0; decimals <= 8; ++decimals) {
      for (const char* suffix : suffixes) check(value, decimals, suffix);
    }
  }
  for (int k = 1; k <= 24; ++k) {
    for (int64_t j = -4096; j <= 4096; ++j) {
      for (int decimals : {0, 1, 4, 8}) check(std::ldexp(static_cast<double>(j), -k), decimals, "");
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << checked;
}

class LocaleTexts : public ::testing::TestWithParam<const Machine*> {};

TEST_P(LocaleTexts, AreTheSameBytesInEveryLocale) {
  const Machine& kind = *GetParam();
  auto library = OpenPlugin(DeliverablePath(kind.plugin()));
  ASSERT_TRUE(library);
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);

  // In the C locale each text is what printf makes of the machine's quantity.
  const std::vector<Reading> inC = ReadAll(*library, kind);
  int wrong = 0;
  for (const Reading& reading : inC) {
    if (reading.text != reading.printed && wrong++ < 5) ADD_FAILURE() << reading.text << " where printf gives " << reading.printed;
  }
  EXPECT_EQ(wrong, 0) << "of " << inC.size() << " texts";

  int switched = 0;
  for (const char* name : commaLocales) {
    ProcessLocale locale(name);
#ifdef _WIN32
    // Both switches must take, or this test would prove nothing.
    ASSERT_TRUE(locale.commaSeparator()) << name;
#else
    if (!locale.commaSeparator()) continue;
#endif
    ++switched;
    // The process's own printf now writes commas: the locale really is in force.
    ASSERT_EQ(test::Printed("%.1f", 0.5), "0,5") << name;
    EXPECT_TRUE(SameTexts(ReadAll(*library, kind), inC)) << "in " << name;
  }
  if (switched == 0) {
    GTEST_SKIP() << "no locale with a comma as decimal separator is installed (tried fr_FR.UTF-8, de_DE.UTF-8 and "
                    "others; LOCPATH=" << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "unset") << ")";
  }
}

const Filter filter;
const Echo echo;
INSTANTIATE_TEST_SUITE_P(Deliverables, LocaleTexts, ::testing::Values(&filter, &echo),
                         [](const auto& info) { return std::string(info.param == &filter ? "Tavrin" : "Sprunde"); });

}  // namespace
}  // namespace yorl::test

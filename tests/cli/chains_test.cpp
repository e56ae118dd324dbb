// Machines strung together in one command: a chain's render is its machines' renders one after
// another through float files, settings reach the machine they name, and --tail auto, info and plot
// take the whole chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

#include "tests/cli/host_runner.h"

namespace yorl::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class ChainsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stereo: a second of two tones and a click, 1.3 ticks of silence after, so that the input
    // ends inside a tick.
    std::vector<float> samples;
    for (int i = 0; i < 44100 + 7200; ++i) {
      const float t = static_cast<float>(i) / 44100.0f;
      const float on = i < 44100 ? 0.2f : 0.0f;
      samples.push_back(on * std::sin(2.0f * 3.14159265f * 440.0f * t) + (i == 1000 ? 0.5f : 0.0f));
      samples.push_back(on * std::sin(2.0f * 3.14159265f * 660.0f * t));
    }
    WriteSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, samples);
  }
  HostResult Ok(const std::vector<std::string>& arguments) {
    HostResult result = RunHost(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }
  Scratch dir;
  const std::string sprunde = DeliverablePath("Yorl Sprunde");
  const std::string tavrin = DeliverablePath("Yorl Tavrin");
  const std::string sprundeDll = std::string(YORL_DIST_DIR "/../win32/Yorl Sprunde.dll");
};

// The chain's float output is bit for bit each machine rendered in turn through a float file, the
// tail on the first; with the same machine twice addressed by #1 and #2, and a DLL behind the
// bridge in the chain where the build has one.
TEST_F(ChainsTest, AChainIsItsMachinesOneAfterAnotherThroughFloatFiles) {
  struct Stage {
    std::string plugin;
    std::vector<std::string> settings;  // as one render alone takes them
  };
  struct Case {
    std::string name;
    std::vector<Stage> stages;
    std::vector<std::string> chainSettings;  // the same, addressed in the chain
  };
  std::vector<Case> cases = {
      {"filter into echo", {{tavrin, {"--preset", "low-pass"}}, {sprunde, {"--preset", "slap"}}},
       {"--preset", "low-pass", "--preset", "slap"}},
      {"echo into filter, unprefixed values",
       {{sprunde, {"--set", "Delta T=125ms", "--set", "attenuation=60%"}}, {tavrin, {"--preset", "band-pass"}}},
       {"--set", "Delta T=125ms", "--preset", "band-pass", "--set", "attenuation=60%"}},
      {"the echo twice",
       {{sprunde, {"--preset", "slap"}}, {sprunde, {"--set", "Delta T=1beat", "--set", "Attenuation=128"}}},
       {"--set", "sprunde#2:Delta T=1beat", "--preset", "sprunde#1:slap", "--set", "Yorl Sprunde#2:Attenuation=128"}},
  };
  if (std::filesystem::exists(sprundeDll)) {
    cases.push_back({"filter into the echo's DLL", {{tavrin, {"--preset", "low-pass"}}, {sprundeDll, {"--preset", "slow"}}},
                     {"--preset", "tavrin:low-pass", "--preset", "sprunde:slow"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir / "in.wav", chain;
    for (std::size_t k = 0; k < c.stages.size(); ++k) {
      const std::string out = dir / ("stage" + std::to_string(k) + ".wav");
      std::vector<std::string> arguments = {"render", c.stages[k].plugin, file, out, "--encoding", "float",
                                            "--tail", k == 0 ? "1.5" : "0"};
      arguments.insert(arguments.end(), c.stages[k].settings.begin(), c.stages[k].settings.end());
      Ok(arguments);
      file = out;
      chain += (k == 0 ? "" : "+") + c.stages[k].plugin;
    }
    std::vector<std::string> arguments = {"render", chain, dir / "in.wav", dir / "chain.wav", "--encoding", "float",
                                          "--tail", "1.5"};
    arguments.insert(arguments.end(), c.chainSettings.begin(), c.chainSettings.end());
    HostResult result = Ok(arguments);
    EXPECT_TRUE(SameBits(ReadSound(dir / "chain.wav").samples, ReadSound(file).samples));
    EXPECT_PRED2(Contains, result.err, "through the chain ");
  }
}

// Where a setting goes, and the mistakes of naming it: each refused before anything plays.
TEST_F(ChainsTest, SettingsNameTheirMachineWhereMoreThanOneCouldTakeThem) {
  const std::string both = tavrin + "+" + sprunde;
  HostResult named = Ok({"render", "sprunde+sprunde", dir / "in.wav", dir / "o.wav", "--preset", "sprunde#2:slow"});
  EXPECT_PRED2(Contains, named.err, "through the chain sprunde#1+sprunde#2,");
  EXPECT_PRED2(Contains, named.err, "sprunde#2: Yorl-Sprunde\n  Delta T       16384");
  struct Refused {
    std::vector<std::string> arguments;
    std::string says;
  };
  const Refused refused[] = {
      {{"sprunde+sprunde", "--preset", "slap"}, "sprunde#1 and sprunde#2 have a named setting \"slap\"; give MACHINE:slap"},
      {{"sprunde+sprunde", "--set", "Attenuation=1"}, "give MACHINE:NAME=VALUE, as sprunde#1:Attenuation=1"},
      {{"sprunde+sprunde", "--preset", "sprunde:slap"}, "\"sprunde\" is 2 machines of the chain sprunde#1+sprunde#2"},
      {{"sprunde+sprunde", "--preset", "sprunde#3:slap"}, "\"sprunde#3\" names no machine of the chain"},
      {{both, "--set", "gain=1"}, "no machine of the chain tavrin+sprunde has a parameter \"gain\""},
      {{both, "--preset", "tavrin:slap"}, "unknown named setting \"slap\"; Yorl Tavrin has"},
      {{both, "--preset", "slap", "--preset", "slow"}, "--preset is given twice for sprunde"},
      {{"tavrin++sprunde"}, "has an empty machine; a chain is MACHINE+MACHINE..."},
  };
  for (const Refused& r : refused) {
    std::vector<std::string> arguments = {"render", r.arguments[0], dir / "in.wav", dir / "o.wav"};
    arguments.insert(arguments.end(), r.arguments.begin() + 1, r.arguments.end());
    HostResult result = RunHost(arguments);
    EXPECT_EQ(result.status, 2) << r.says;
    EXPECT_PRED2(Contains, result.err, r.says);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>({"in.wav", "o.wav"}));
}

// --tail auto waits for the whole chain: an echo into an echo rings on longer than either, and the
// chain's render ends quiet.
TEST_F(ChainsTest, TailAutoWaitsForTheWholeChain) {
  Ok({"render", "sprunde", dir / "in.wav", dir / "one.wav", "--encoding", "float", "--preset", "slow", "--tail", "auto"});
  Ok({"render", "sprunde+sprunde", dir / "in.wav", dir / "two.wav", "--encoding", "float", "--preset", "sprunde#1:slow",
      "--preset", "sprunde#2:slow", "--tail", "auto"});
  const Sound one = ReadSound(dir / "one.wav"), two = ReadSound(dir / "two.wav");
  EXPECT_GT(two.info.frames, one.info.frames);
  float last = 0;
  for (std::size_t i = two.samples.size() - 2 * 44100; i < two.samples.size(); ++i) last = std::fmax(last, std::fabs(two.samples[i]));
  EXPECT_LT(last, 1e-6f);
}

// info shows each machine under the address its settings take; plot draws the chain's response,
// the settings of both in its summary.
TEST_F(ChainsTest, InfoAndPlotShowEachMachineOfTheChain) {
  HostResult info = Ok({"info", "tavrin+sprunde", "--preset", "slap"});
  EXPECT_PRED2(Contains, info.out, "machine 1 of the chain tavrin+sprunde, addressed as tavrin:\nYorl Tavrin (short name");
  EXPECT_PRED2(Contains, info.out, "\n\nmachine 2 of the chain tavrin+sprunde, addressed as sprunde:\nYorl-Sprunde (short");
  Ok({"plot", "tavrin", dir / "filter.svg", "--preset", "low-pass"});
  HostResult plot = Ok({"plot", "tavrin+sprunde", dir / "chain.svg", "--preset", "low-pass", "--preset", "slap"});
  EXPECT_PRED2(Contains, plot.err, "the chain tavrin+sprunde at 5512 samples per tick");
  EXPECT_PRED2(Contains, plot.err, "sprunde: Yorl-Sprunde\n  Delta T        2048  0.5 ticks");
  // The echo's taps after the filter's ringing: a longer response shown than the filter's alone.
  const std::regex over("impulse response over ([0-9.]+) ms");
  std::smatch a, b;
  HostResult filter = Ok({"plot", "tavrin", "-", "--preset", "low-pass"});
  ASSERT_TRUE(std::regex_search(filter.err, a, over));
  ASSERT_TRUE(std::regex_search(plot.err, b, over));
  EXPECT_GT(std::stod(b[1]), std::stod(a[1]));
}

}  // namespace
}  // namespace yorl::test

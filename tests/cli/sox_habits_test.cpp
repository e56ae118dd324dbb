// yorl-host as a SoX user writes it: the short options and units, a gain or a normalisation after
// the chain, the null output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "tests/cli/host_runner.h"

namespace yorl::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SoxHabitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two seconds of a tone at 48 kHz, stereo, with a click.
    std::vector<float> samples;
    for (int i = 0; i < 2 * 48000; ++i) {
      const float t = static_cast<float>(i) / 48000.0f;
      samples.push_back(0.3f * std::sin(2.0f * 3.14159265f * 440.0f * t) + (i == 500 ? 0.5f : 0.0f));
      samples.push_back(0.2f * std::sin(2.0f * 3.14159265f * 660.0f * t));
    }
    WriteSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, samples);
  }
  HostResult Ok(const std::vector<std::string>& arguments) {
    HostResult result = RunHost(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }
  Scratch dir;
};

// Each shorthand writes the very file, and says the very summary, of the long form it stands for.
TEST_F(SoxHabitsTest, ShorthandsAreTheLongFormsTheyStandFor) {
  struct Case {
    std::vector<std::string> shorthand, longhand;
    std::string out = "o.wav";
  };
  const Case cases[] = {
      {{"-r", "44.1k"}, {"--rate", "44100"}},
      {{"--rate", "32kHz"}, {"--rate", "32000"}},
      {{"--tail", "1.5s"}, {"--tail", "1.5"}},
      {{"--tail", "0:01.5"}, {"--tail", "1.5"}},
      {{"--tail", "1500ms"}, {"--tail", "1.5"}},
      {{"--tail", "0:0:02"}, {"--tail", "2"}},
      {{"-b", "24"}, {"--encoding", "pcm24"}},
      {{"-b", "32"}, {"--encoding", "pcm32"}},
      {{"-e", "float"}, {"--encoding", "float"}},
      {{"-e", "floating-point", "-b", "32"}, {"--encoding", "float"}},
      {{"-e", "signed-integer", "-b", "16"}, {"--encoding", "pcm16"}},
      {{"-t", "flac", "-b", "24"}, {"--type", "flac", "--encoding", "pcm24"}, "o.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shorthand[0] + " " + c.shorthand[1]);
    const std::vector<std::string> render = {"render", "sprunde", dir / "in.wav", dir / c.out, "--preset", "slap"};
    HostResult shortRun = Ok(Joined(render, c.shorthand));
    const std::string shortBytes = ReadWholeFile(dir / c.out);
    HostResult longRun = Ok(Joined(render, c.longhand));
    EXPECT_EQ(shortBytes, ReadWholeFile(dir / c.out));
    EXPECT_EQ(shortRun.out + shortRun.err, longRun.out + longRun.err);
  }
  // synth takes them too.
  Ok({"synth", "sweep", dir / "s.wav", "-r", "48k", "-b", "24"});
  Sound sweep = ReadSound(dir / "s.wav");
  EXPECT_EQ(sweep.info.samplerate, 48000);
  EXPECT_EQ(sweep.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

TEST_F(SoxHabitsTest, MalformedShorthandsAreRefusedBeforeAnythingPlays) {
  struct Case {
    std::vector<std::string> options;
    std::string says;
  };
  const Case cases[] = {
      {{"--tail", "5x"}, "--tail needs a time from 0 to 600 s (5, 5s, 500ms, 0:05), not \"5x\""},
      {{"--tail", "1:60"}, "--tail needs a time from 0 to 600 s"},
      {{"--tail", "11:00"}, "--tail needs a time from 0 to 600 s"},
      {{"--tail", "2ticks"}, "--tail needs a time from 0 to 600 s"},
      {{"-r", "44.1"}, "--rate needs a whole number from 1000 to 768000, not \"44.1\""},
      {{"-r", "44.1005k"}, "--rate needs a rate of whole Hz from 1000 to 768000 (48000, 48k, 44.1k), not \"44.1005k\""},
      {{"-r", "k"}, "--rate needs a whole number"},
      {{"-b", "12"}, "--bits takes 16, 24 or 32, not \"12\""},
      {{"-b", "16", "-e", "float"}, "--bits 16 and --encoding float say different things; give one"},
      {{"-b", "16", "-e", "mp3"}, "--bits 16 and --encoding mp3 say different things"},
      {{"-e", "signed-integer"}, "-e signed-integer needs -b 16, 24 or 32"},
      {{"--gain", "50%"}, "--gain needs a gain from -120 to 60 dB, not \"50%\""},
      {{"--gain", "70"}, "--gain needs a number from -120 to 60, not \"70\""},
      {{"--norm=1"}, "--norm needs a number from -120 to 0, not \"1\""},
      {{"-n"}, "render -n needs PLUGIN IN, and no OUT"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost(Joined({"render", "sprunde", dir / "in.wav", dir / "o.wav"}, c.options));
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_PRED2(Contains, r.err, "yorl-host: " + c.says) << r.err;
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"});
}

// --gain and --norm scale the chain's float output, bit for bit as a float multiplication of the
// render without them; -n measures what it would have written and writes nothing.
TEST_F(SoxHabitsTest, GainAndNormScaleTheChainsOutputInFloatAndTheNullOutputOnlyMeasures) {
  const std::vector<std::string> chain = {"render", "tavrin+sprunde", dir / "in.wav"};
  const std::vector<std::string> settings = {"--preset", "low-pass", "--set", "Attenuation=70%", "--tail", "1",
                                             "-e", "float"};
  Ok(Joined(Joined(chain, {dir / "plain.wav"}), settings));
  const std::vector<float> plain = ReadSound(dir / "plain.wav").samples;
  float peak = 0;
  for (float v : plain) peak = std::fmax(peak, std::fabs(v));
  ASSERT_GT(peak, 0.0f);

  struct Case {
    std::vector<std::string> options;
    float gain;
  };
  const Case cases[] = {
      {{"--gain", "-6"}, static_cast<float>(std::pow(10.0, -6.0 / 20.0))},
      {{"--gain", "+4.5dB"}, static_cast<float>(std::pow(10.0, 4.5 / 20.0))},
      {{"--norm"}, static_cast<float>(1.0 / peak)},
      {{"--norm=-3"}, static_cast<float>(std::pow(10.0, -3.0 / 20.0) / peak)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    HostResult r = Ok(Joined(Joined(Joined(chain, {dir / "scaled.wav"}), settings), c.options));
    std::vector<float> expected = plain;
    for (float& v : expected) v *= c.gain;
    EXPECT_TRUE(SameBits(ReadSound(dir / "scaled.wav").samples, expected));
    EXPECT_PRED2(Contains, r.out + r.err, c.options[0] == "--gain" ? ", after a gain of " : ", normalised by ");
  }

  // Through the null output: the summary of the float file, its name and format aside.
  HostResult written = Ok(Joined(Joined(chain, {dir / "plain.wav"}), settings));
  HostResult measured = Ok(Joined(Joined(chain, {"-n"}), settings));
  std::string summary = written.out + written.err;
  summary.replace(summary.find("\"" + (dir / "plain.wav") + "\""), dir.operator/("plain.wav").size() + 2, "to nothing (-n)");
  summary.erase(summary.find(", WAV, 32-bit float"), std::strlen(", WAV, 32-bit float"));
  EXPECT_EQ(measured.out + measured.err, summary);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "plain.wav", "scaled.wav"}));
}

}  // namespace
}  // namespace yorl::test

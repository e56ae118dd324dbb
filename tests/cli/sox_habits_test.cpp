// yorl-host as a SoX user writes it: the short options and units, a gain or a normalisation after
// the chain, the null output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/cli/host_runner.h"

namespace yorl::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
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
      {{"-r", "k"}, "--rate needs a rate of whole Hz from 1000 to 768000 (48000, 48k, 44.1k), not \"k\""},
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

// The summary, notes and warnings go to the standard error, so that the standard output carries
// only the sound; -q leaves errors alone there, -V says more.
TEST_F(SoxHabitsTest, TheStandardOutputCarriesOnlyTheSoundAndQuietLeavesOnlyErrors) {
  const std::string tavrinStart = "yorl-host: note: Yorl Tavrin plays from its starting state";
  struct Case {
    std::vector<std::string> arguments;
    std::string said;  // a line the standard error holds
  };
  const Case cases[] = {
      {{"render", "sprunde", dir / "in.wav", dir / "o.wav", "--preset", "slap"}, "rendered \""},
      {{"render", "tavrin", dir / "in.wav", dir / "o.wav"}, tavrinStart},
      {{"synth", "drums", dir / "d.wav"}, "wrote \""},
      {{"plot", "tavrin", dir / "p.svg", "--preset", "low-pass"}, "plotted \""},
  };
  for (const Case& c : cases) {
    HostResult r = Ok(c.arguments);
    EXPECT_EQ(r.out, "") << c.arguments[0];
    EXPECT_PRED2(Contains, r.err, c.said);
    if (c.arguments[0] == "plot") continue;
    std::vector<std::string> quiet = c.arguments;
    quiet.push_back("-q");
    HostResult q = Ok(quiet);
    EXPECT_EQ(q.out + q.err, "") << c.arguments[0];
  }
  // Into the standard output: the very bytes of the file.
  Ok({"render", "sprunde", dir / "in.wav", dir / "file.wav", "--preset", "slap", "--tail", "1"});
  HostResult piped = Ok({"render", "sprunde", dir / "in.wav", "-", "--preset", "slap", "--tail", "1"});
  EXPECT_EQ(piped.out, ReadWholeFile(dir / "file.wav"));
  EXPECT_PRED2(Contains, piped.err, "rendered to the standard output: ");
  // -q keeps the errors.
  HostResult failed = RunHost({"render", "sprunde", dir / "none.wav", dir / "o.wav", "-q"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "yorl-host: cannot open IN \"" + (dir / "none.wav") + "\": No such file or directory\n");
  HostResult both = RunHost({"render", "sprunde", dir / "in.wav", dir / "o.wav", "-q", "-V"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "yorl-host: give -q or -V, not both\n");
  // -V: what IN is, before, and how long the render took, after.
  HostResult verbose = Ok({"render", "sprunde", dir / "in.wav", dir / "o.wav", "-V"});
  EXPECT_EQ(verbose.err.rfind("reading \"" + (dir / "in.wav") + "\": WAV, 16-bit PCM, 2 channels at 48000 Hz, 2.00 s\n", 0), 0u)
      << verbose.err;
  EXPECT_TRUE(std::regex_search(verbose.err, std::regex(R"(\nplayed 2\.00 s in [0-9.]+ s, [0-9.]+x real time, on [0-9]+ player threads?\n)")))
      << verbose.err;
}

// --progress draws the line whatever the standard error is, with the speed and the time left, or
// with the time done and the speed where the end is not known; --no-progress draws none, even on
// a terminal. A machine that spends some 0.5 ms on each block shorter than 8 samples makes the
// render of 3 s in blocks of 7 last some 1.7 s, over two chunks: long enough to tell the speed. (A
// setting spares the measure of its starting state.) The last line says what was written.
TEST_F(SoxHabitsTest, TheProgressLineGivesTheSpeedAndTheTimeLeft) {
  std::vector<float> ramp(3 * 8000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 100) / 200.0f;
  WriteSound(dir / "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, ramp);
  const std::string slow = TestPlugin("faulty-slow");
  struct Case {
    std::vector<std::string> options;
    std::string line;  // a line drawn before the end
  };
  const Case cases[] = {
      {{"--tail", "0"}, R"(rendering \[[#.]{20}\] +[0-9]+%  [0-9.]+ s  [0-9.]+x  0:0[0-9] left)"},
      {{"--tail", "auto"}, R"(rendering: [0-9.]+ s  [0-9.]+x, the input done; playing on until quiet)"},
  };
  for (const Case& c : cases) {
    HostResult r = Ok(Joined({"render", slow, dir / "slow.wav", dir / "o.wav", "--tick-samples", "7", "--set", "Gain=32767", "--progress"},
                             c.options));
    std::vector<std::string> screen = ScreenLines(r.err);
    bool drawn = false;
    for (std::size_t at = 0; at < r.err.size();) {
      std::size_t end = r.err.find_first_of("\r\n", at + 1);
      std::string line = r.err.substr(at, end - at);
      while (!line.empty() && (line.back() == ' ' || line.front() == '\r')) line = line.back() == ' ' ? line.substr(0, line.size() - 1) : line.substr(1);
      drawn = drawn || std::regex_match(line, std::regex(c.line));
      at = end == std::string::npos ? r.err.size() : end;
    }
    EXPECT_TRUE(drawn) << r.err;
    const std::string seconds = c.options[1] == "0" ? "3\\.0" : "4\\.0";
    EXPECT_TRUE(std::regex_match(screen[0], std::regex(R"(rendering \[#{20}\] 100%  )" + seconds + R"( s  [0-9.]+x)")))
        << screen[0];
    EXPECT_EQ(screen[1].rfind("rendered ", 0), 0u) << r.err;
  }
  // A FLAC stream that does not say its length.
  WriteSound(dir / "stream.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, ramp);
  std::string flac = ReadWholeFile(dir / "stream.flac");
  flac[21] = static_cast<char>(flac[21] & 0xf0);
  for (int i = 22; i < 26; ++i) flac[i] = 0;
  std::ofstream(dir / "stream.flac", std::ios::binary) << flac;
  HostResult piped = Ok({"render", slow, dir / "stream.flac", dir / "o.wav", "--tick-samples", "7", "--set", "Gain=32767", "--progress", "--tail", "0"});
  EXPECT_TRUE(std::regex_search(piped.err, std::regex(R"(rendering: [0-9.]+ s so far  [0-9.]+x; the input does not say its length)")))
      << piped.err;

  TerminalRun none = RunHostOnTerminal({"render", TestPlugin("test-gain"), dir / "slow.wav", dir / "o.wav", "--no-progress",
                                        "--tail", "60"});
  EXPECT_EQ(none.status, 0);
  EXPECT_FALSE(Contains(none.shown, "rendering")) << none.shown;
}

// A folder of files: each IN into DIR under its own name, bit for bit its render alone, in the
// order given whatever -j finishes first; a file that fails is named and the others still done.
TEST_F(SoxHabitsTest, AFolderRenderRendersEachFileAndNamesTheOnesThatFail) {
  std::filesystem::create_directory(dir / "out");
  std::filesystem::copy_file(dir / "in.wav", dir / "a.wav");
  WriteSound(dir / "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, std::vector<float>(8000, 0.25f));
  std::ofstream(dir / "junk.wav") << "not a sound";
  const std::vector<std::string> settings = {"--preset", "low-pass", "--preset", "slap", "--tail", "0.5"};
  for (const std::string& jobs : {"1", "3"}) {
    SCOPED_TRACE("-j " + jobs);
    HostResult r = RunHost(Joined({"render", "tavrin+sprunde", dir / "a.wav", dir / "junk.wav", dir / "b.flac",
                                   dir / "out/", "-j", jobs}, settings));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_GE(lines.size(), 6u) << r.err;
    EXPECT_EQ(lines[0].rfind("rendered \"" + dir / "out/a.wav" + "\": 2 channels at 48000 Hz, 2.50 s", 0), 0u) << r.err;
    EXPECT_EQ(lines[1], "yorl-host: \"" + dir / "junk.wav" + "\" failed: \"" + dir / "junk.wav" +
                            "\" is not a sound file that yorl-host can read (Format not recognised)");
    EXPECT_EQ(lines[2].rfind("rendered \"" + dir / "out/b.flac" + "\": 1 channel at 8000 Hz, 1.50 s", 0), 0u) << r.err;
    EXPECT_EQ(lines[3].rfind("through the chain tavrin+sprunde, ", 0), 0u) << r.err;
    EXPECT_EQ(lines[4], "tavrin: Yorl Tavrin");
    EXPECT_EQ(lines.back(), "yorl-host: 1 of 3 files failed");
    for (const std::string& name : {"a.wav", "b.flac"}) {
      Ok(Joined({"render", "tavrin+sprunde", dir / name, dir / "alone", "-t", name.substr(2)}, settings));
      EXPECT_EQ(ReadWholeFile(dir / ("out/" + name)), ReadWholeFile(dir / "alone")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out/junk.wav"));
  }
  // One IN into a folder that is there, as into DIR/.
  HostResult one = Ok({"render", "sprunde", dir / "a.wav", dir / "out", "--preset", "slow"});
  EXPECT_EQ(Lines(one.err)[0].rfind("rendered \"" + dir / "out/a.wav" + "\": ", 0), 0u) << one.err;
  // --format names the outputs; -q leaves only the failures.
  HostResult flac = RunHost({"render", "sprunde", dir / "a.wav", dir / "junk.wav", dir / "out", "-t", "flac", "-q"});
  EXPECT_EQ(flac.status, 1);
  EXPECT_EQ(Lines(flac.err).size(), 1u) << flac.err;
  EXPECT_EQ(ReadSound(dir / "out/a.flac").info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);

  // Into the inputs' own folder: never over an input, the other still rendered.
  std::filesystem::create_directory(dir / "in");
  std::filesystem::copy_file(dir / "in.wav", dir / "in/c.wav");
  const std::string before = ReadWholeFile(dir / "in/c.wav");
  HostResult over = RunHost({"render", "sprunde", dir / "in/c.wav", dir / "a.wav", dir / "in"});
  EXPECT_EQ(over.status, 1);
  EXPECT_PRED2(Contains, over.err, "yorl-host: \"" + dir / "in/c.wav" + "\": not rendered: its output \"" +
                                       dir / "in/c.wav" + "\" is IN");
  EXPECT_PRED2(Contains, over.err, "rendered \"" + dir / "in/a.wav" + "\": ");
  EXPECT_EQ(ReadWholeFile(dir / "in/c.wav"), before);

  struct Refused {
    std::vector<std::string> arguments;
    std::string says;
  };
  const Refused refused[] = {
      {{dir / "a.wav", dir / "b.flac", dir / "none"}, "OUT \"" + dir / "none" + "\" is no folder; more than one IN"},
      {{dir / "a.wav", "-", dir / "out"}, "- as IN takes one IN; a folder takes files"},
      {{dir / "a.wav", dir / "out", "-n"}, "-n renders one IN"},
      {{dir / "a.wav", dir / "out", "-j", "0"}, "--jobs needs a whole number from 1 to 64"},
  };
  for (const Refused& c : refused) {
    HostResult r = RunHost(Joined({"render", "sprunde"}, c.arguments));
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_PRED2(Contains, r.err, "yorl-host: " + c.says);
  }
}

}  // namespace
}  // namespace yorl::test

// yorl-host driven from outside, as a user runs it, on fixtures each test makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

#include "host/core/named_settings.h"
#include "tests/cli/host_runner.h"
#include "tests/cli/validate_faults.h"

namespace yorl::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

std::vector<float> Ramp(std::size_t frames, int channels) {
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // A different shape in every channel, so that channels mixed up would show.
      samples[i * channels + c] = static_cast<float>(0.5 * std::sin(0.01 * (c + 1) * static_cast<double>(i)) +
                                                     (i % (17 + c) == 0 ? 0.25 : 0.0));
    }
  }
  return samples;
}

int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Where a FLAC file's metadata blocks end and its audio frames begin.
std::size_t FlacAudioStart(const std::string& flac) {
  std::size_t at = 4;  // "fLaC"
  for (bool last = false; !last && at + 4 <= flac.size();) {
    const auto* block = reinterpret_cast<const unsigned char*>(flac.data() + at);
    last = (block[0] & 0x80) != 0;
    at += 4 + (block[1] << 16 | block[2] << 8 | block[3]);
  }
  return at;
}

// Runs a shell command: ffmpeg, to make the lossy files that users have.
void Shell(const std::string& command) { ASSERT_EQ(std::system((command + " </dev/null").c_str()), 0) << command; }

// A 1.5-second stereo file at 48 kHz (a rate that MP3, Vorbis and Opus all take), made lossy by
// ffmpeg into `name` with `codec`.
struct LossyInput {
  std::string name;
  std::string codec;
};
const LossyInput lossyInputs[] = {
    {"in.mp3", "-c:a libmp3lame"},
    {"in.ogg", "-c:a libvorbis"},
    {"in.opus", "-c:a libopus"},
};

void MakeLossyInput(const Scratch& dir, const LossyInput& input) {
  if (!std::filesystem::exists(dir / "source.wav")) {
    WriteSound(dir / "source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Ramp(72000, 2));
  }
  Shell("ffmpeg -v error -y -i " + dir / "source.wav" + " " + input.codec + " " + dir / input.name);
}

// Overwrites `count` bytes from `at` with a pattern that no decoder takes for its own.
void Damage(const std::string& path, std::size_t at, std::size_t count) {
  std::string bytes = ReadWholeFile(path);
  for (std::size_t i = at; i < at + count && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x55 ^ (i * 7));
  WriteBytes(path, bytes);
}

class CliTest : public ::testing::Test {
 protected:
  Scratch dir;
  std::string gain = TestPlugin("test-gain");
};

TEST_F(CliTest, InfoShowsTheDescriptorAndTheTextsAtTheStart) {
  HostResult r = RunHost({"info", gain});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_PRED2(Contains, r.out, "Test Gain (short name \"Gain\") by Yorl");
  EXPECT_PRED2(Contains, r.out, "kind        2 (effect)");
  EXPECT_PRED2(Contains, r.out, "commands    none");
  EXPECT_PRED2(Contains, r.out, "parameters  2, in a value block of 3 bytes");
  // index, name, type, min, max, default, no change, at start, at default, description
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(0  Gain +2 bytes +0 +65534 +32767 +65535 +100\.0% +100\.0% +Gain, 32767 being unity)")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(1  Delay +1 byte +0 +200 +0 +255 +0 smp +0 smp +Delay in samples)")))
      << r.out;
}

TEST_F(CliTest, RenderRunsEachChannelThroughAMachineOfItsOwn) {
  // Three channels delayed by three samples: one machine shared by the channels would mix them.
  const std::size_t frames = 1000;
  std::vector<float> in = Ramp(frames, 3);
  WriteSound(dir / "in.wav", wavFloat, 3, 44100, in);
  HostResult r = RunHost({"render", gain, dir / "in.wav", dir / "out.wav", "--set", "Gain=16384", "--set",
                          "Delay=3 smp", "--tick-samples", "64", "--tail", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Warnings(r), "");
  EXPECT_PRED2(Contains, r.err, "3 channels at 44100 Hz");
  EXPECT_PRED2(Contains, r.err, "64 samples per tick");
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(Gain +16384 +50\.0%)"))) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(Delay +3 +3 smp)"))) << r.err;

  Sound out = ReadSound(dir / "out.wav");
  ASSERT_EQ(out.info.channels, 3);
  ASSERT_EQ(out.info.frames, static_cast<sf_count_t>(frames));
  EXPECT_EQ(out.info.format, wavFloat);
  const float g = static_cast<float>(16384 / 32767.0);
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 3; ++c) {
      float expected = i < 3 ? 0.0f : g * in[(i - 3) * 3 + c];
      ASSERT_EQ(out.samples[i * 3 + c], expected) << "frame " << i << " channel " << c;
    }
  }
}

TEST_F(CliTest, RenderPlaysALongFileTickByTickAcrossItsChunks) {
  // Long enough for many of the chunks in which the file is read, played and written, and ticks
  // that do not divide them: each channel's delay line must carry over every boundary, from the
  // input into the tail, and no chunk may be lost, repeated or given to the wrong channel.
  const std::size_t frames = 150001;
  const int channels = 5;
  std::vector<float> in = Ramp(frames, channels);
  WriteSound(dir / "in.wav", wavFloat, channels, 44100, in);
  const float g = static_cast<float>(16384 / 32767.0);
  const std::size_t tailFrames = 2205;  // --tail 0.05
  for (const char* tickSamples : {"1", "777", "40000"}) {
    HostResult r = RunHost({"render", gain, dir / "in.wav", dir / "out.wav", "--set", "Gain=16384", "--set",
                            "Delay=3 smp", "--tick-samples", tickSamples, "--tail", "0.05"});
    ASSERT_EQ(r.status, 0) << r.err;
    Sound out = ReadSound(dir / "out.wav");
    ASSERT_EQ(out.info.channels, channels);
    ASSERT_EQ(out.info.frames, static_cast<sf_count_t>(frames + tailFrames)) << tickSamples;
    for (std::size_t i = 0; i < frames + tailFrames; ++i) {
      for (int c = 0; c < channels; ++c) {
        float expected = i < 3 || i - 3 >= frames ? 0.0f : g * in[(i - 3) * channels + c];
        ASSERT_EQ(out.samples[i * channels + c], expected) << "tick " << tickSamples << " frame " << i << " channel " << c;
      }
    }
  }
}

TEST_F(CliTest, RenderTakesTheTickLengthFromTheTempoAndTheFileRate) {
  struct Case {
    std::vector<std::string> options;
    int rate;
    std::string expected;
  };
  const Case cases[] = {
      {{}, 44100, "5512 samples per tick (120 BPM, 4 ticks per beat at 44100 Hz)"},
      {{}, 48000, "6000 samples per tick"},
      {{"--bpm", "125"}, 44100, "5292 samples per tick (125 BPM"},
      {{"--bpm", "60", "--ticks-per-beat", "2"}, 44100, "22050 samples per tick"},
      {{"--tick-samples", "777"}, 44100, "777 samples per tick"},
  };
  for (const Case& c : cases) {
    WriteSound(dir / "in.wav", wav16, 1, c.rate, std::vector<float>(100, 0.25f));
    std::vector<std::string> arguments = {"render", gain, dir / "in.wav", dir / "out.wav"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    HostResult r = RunHost(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_PRED2(Contains, r.err, c.expected);
  }
}

TEST_F(CliTest, RenderWritesTheInputsFormatOrTheOneChosen) {
  struct Case {
    int inFormat;
    std::string out;
    std::vector<std::string> options;
    int expectedFormat;
  };
  const Case cases[] = {
      {wav16, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {wavFloat, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},  // FLAC holds no floats
      {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "out", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {wav16, "out.wav", {"--encoding", "float"}, wavFloat},
      {wav16, "out.bin", {"--format", "flac", "--encoding", "pcm24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      // Containers that yorl-host reads but does not write give a WAV of the same encoding.
      {SF_FORMAT_CAF | SF_FORMAT_PCM_24, "out", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {SF_FORMAT_W64 | SF_FORMAT_FLOAT, "out", {}, wavFloat},
      {SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "out", {}, wav16},
      {SF_FORMAT_AU | SF_FORMAT_PCM_32, "out", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
      {SF_FORMAT_CAF | SF_FORMAT_ALAC_20, "out", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
  };
  std::vector<float> in = Ramp(300, 2);
  for (const Case& c : cases) {
    std::string inPath = dir / ("in-" + std::to_string(c.inFormat));
    WriteSound(inPath, c.inFormat, 2, 22050, in);
    std::vector<std::string> arguments = {"render", gain, inPath, dir / c.out};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    HostResult r = RunHost(arguments);
    ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
    Sound out = ReadSound(dir / c.out);
    EXPECT_EQ(out.info.format, c.expectedFormat) << c.out;
    EXPECT_EQ(out.info.samplerate, 22050);
    // At unity gain the samples pass unchanged, within the finer of the two encodings.
    std::vector<float> read = ReadSound(inPath).samples;
    ASSERT_EQ(out.samples.size(), read.size());
    for (std::size_t i = 0; i < read.size(); ++i) ASSERT_NEAR(out.samples[i], read[i], 0.5 / (1 << 23)) << c.out << " " << i;
  }
}

// A render says what it holds, not when it was made: float WAV and AIFF carry no PEAK chunk with
// its time of writing, so that the same input always gives the same bytes.
TEST_F(CliTest, FloatRendersCarryNoTimeOfWriting) {
  std::string in = dir / "in.wav";
  WriteSound(in, wav16, 1, 22050, Ramp(300, 1));
  for (std::string out : {"out.wav", "out.aiff"}) {
    HostResult r = RunHost({"render", gain, in, dir / out, "--encoding", "float"});
    ASSERT_EQ(r.status, 0) << out << ": " << r.err;
    EXPECT_EQ(ReadWholeFile(dir / out).find("PEAK"), std::string::npos) << out;
  }
}

TEST_F(CliTest, LossyFilesRenderAndTheirCutOrDamagedCopiesAreRefused) {
  for (const LossyInput& input : lossyInputs) {
    MakeLossyInput(dir, input);
    const std::string whole = dir / input.name;
    const sf_count_t decoded = ReadSound(whole).info.frames;
    HostResult r = RunHost({"render", gain, whole, dir / "out.wav"});
    ASSERT_EQ(r.status, 0) << input.name << ": " << r.err;
    EXPECT_EQ(Warnings(r), "") << input.name;
    // Nothing more is lost unasked: a lossy input comes out as float.
    Sound out = ReadSound(dir / "out.wav");
    EXPECT_EQ(out.info.format, wavFloat) << input.name;
    EXPECT_EQ(out.info.frames, decoded) << input.name;

    const auto size = std::filesystem::file_size(whole);
    const std::string cut = dir / ("cut-" + input.name), damaged = dir / ("damaged-" + input.name);
    WriteBytes(cut, ReadWholeFile(whole).substr(0, size / 2));
    std::filesystem::copy_file(whole, damaged);
    // Longer than an MP3 frame, so that a frame header is hit.
    Damage(damaged, size * 2 / 5, 1000);
    const std::pair<std::string, std::string> refusals[] = {
        {cut, "is truncated: its last " + std::string(input.name == "in.mp3" ? "MPEG frame" : "Ogg page")},
        {damaged, input.name == "in.mp3" ? "is corrupt: no MPEG audio frame where frame" : "is corrupt: the Ogg page at byte"},
    };
    for (const auto& [path, message] : refusals) {
      HostResult refused = RunHost({"render", gain, path, dir / "refused.wav"});
      EXPECT_EQ(refused.status, 1) << path;
      EXPECT_PRED2(Contains, refused.err, "\"" + path + "\" " + message);
      EXPECT_EQ(CountLines(refused.err), 1) << refused.err;
      EXPECT_FALSE(std::filesystem::exists(dir / "refused.wav")) << path;
    }
  }
}

TEST_F(CliTest, AnMp3WithoutALengthTagIsReadToItsEnd) {
  // Variable bit rate without a Xing header: a length guessed from the first frame falls short.
  MakeLossyInput(dir, {"guess.mp3", "-c:a libmp3lame -q:a 4 -write_xing 0"});
  HostResult r = RunHost({"render", gain, dir / "guess.mp3", dir / "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(ReadSound(dir / "out.wav").info.frames, 72000);
}

TEST_F(CliTest, RenderWritesLossyFormats) {
  // Two tones, which every codec keeps well.
  std::vector<float> tones(2 * 48000);
  for (std::size_t i = 0; i < 48000; ++i) {
    tones[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    tones[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660.0 * static_cast<double>(i) / 48000.0));
  }
  WriteSound(dir / "in.wav", wav16, 2, 48000, tones);
  struct Case {
    std::string out;
    std::vector<std::string> options;
    int expectedFormat;
  };
  const Case cases[] = {
      {"out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"out.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"out.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
      {"out.bin", {"--format", "mp3"}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
      {"out.ogg", {"--encoding", "opus"}, SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"out", {"--encoding", "vorbis"}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  const std::vector<float> in = ReadSound(dir / "in.wav").samples;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"render", gain, dir / "in.wav", dir / c.out};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    HostResult r = RunHost(arguments);
    ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
    EXPECT_EQ(Warnings(r), "") << c.out;
    Sound out = ReadSound(dir / c.out);
    EXPECT_EQ(out.info.format, c.expectedFormat) << c.out;
    ASSERT_EQ(out.samples.size(), in.size()) << c.out;
    // Not bit-exact, but the same sound, in time: within 20 dB of the input.
    double signal = 0.0, error = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      signal += in[i] * in[i];
      error += (out.samples[i] - in[i]) * (out.samples[i] - in[i]);
    }
    EXPECT_LT(error, signal / 100.0) << c.out;
  }
}

TEST_F(CliTest, RenderTailPlaysOnAfterTheInput) {
  std::vector<float> in(441, 0.0f);
  in.back() = 0.5f;
  WriteSound(dir / "in.wav", wavFloat, 1, 44100, in);
  HostResult r = RunHost({"render", gain, dir / "in.wav", dir / "out.wav", "--set", "Delay=100", "--tail", "0.01"});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound out = ReadSound(dir / "out.wav");
  ASSERT_EQ(out.samples.size(), 882u);
  EXPECT_EQ(out.samples[440 + 100], 0.5f);
}

// Samples that are not finite, through the unity gain: the summary gives the peak of the finite
// samples, one line on the standard error counts them, and the file keeps them in float and holds
// 0 in their place in any other encoding. The render succeeds all the same.
TEST_F(CliTest, RenderReportsOutputThatIsNotFinite) {
  const float nan = std::bit_cast<float>(0x7fc01234u), inf = std::numeric_limits<float>::infinity();
  struct Bad {
    std::size_t frame;
    int channel;
    float value;
  };
  const std::vector<Bad> one = {{1000, 0, nan}};
  const std::vector<Bad> several = {{2205, 0, nan}, {441, 1, inf}, {882, 1, -inf}};
  struct Case {
    const char* what;
    int channels;
    std::vector<Bad> bad;
    std::string out;  // its extension chooses the format
    std::vector<std::string> options;
    bool keeps;  // the file holds the non-finite samples themselves, else 0
    std::string warning;
  };
  const Case cases[] = {
      {"one NaN, float", 1, one, "out.wav", {}, true,
       "yorl-host: warning: 1 output sample of channel 1 is not finite (NaN or infinite), at 0.023 s\n"},
      {"NaN and infinities in two channels, float", 2, several, "out.wav", {}, true,
       "yorl-host: warning: 1 output sample of channel 1 and 2 of channel 2 are not finite (NaN or infinite), the "
       "first at 0.010 s\n"},
      {"the same in 16-bit PCM", 2, several, "out.wav", {"--encoding", "pcm16"}, false,
       "yorl-host: warning: 1 output sample of channel 1 and 2 of channel 2 are not finite (NaN or infinite), the "
       "first at 0.010 s; written as 0 in WAV, 16-bit PCM\n"},
      {"the same in FLAC", 2, several, "out.flac", {}, false,
       "yorl-host: warning: 1 output sample of channel 1 and 2 of channel 2 are not finite (NaN or infinite), the "
       "first at 0.010 s; written as 0 in FLAC, 24-bit PCM\n"},
      {"the same in Ogg Vorbis", 2, several, "out.ogg", {}, false,
       "yorl-host: warning: 1 output sample of channel 1 and 2 of channel 2 are not finite (NaN or infinite), the "
       "first at 0.010 s; written as 0 in Ogg, Vorbis\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t frames = 44100;
    std::vector<float> in = Ramp(frames, c.channels);
    for (const Bad& b : c.bad) in[b.frame * c.channels + b.channel] = b.value;
    WriteSound(dir / "in.wav", wavFloat, c.channels, 44100, in);
    std::vector<std::string> command = {"render", gain, dir / "in.wav", dir / c.out};
    command.insert(command.end(), c.options.begin(), c.options.end());
    HostResult r = RunHost(command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Warnings(r), c.warning);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(, peak of the finite samples -[0-9]\.[0-9] dBFS\n)"))) << r.err;

    Sound out = ReadSound(dir / c.out);
    ASSERT_EQ(out.samples.size(), in.size());
    if (c.keeps) {
      EXPECT_EQ(std::memcmp(out.samples.data(), in.data(), in.size() * sizeof(float)), 0) << "not the machine's bits";
    } else if (c.out.ends_with(".ogg")) {
      EXPECT_TRUE(std::all_of(out.samples.begin(), out.samples.end(), [](float v) { return std::isfinite(v); }));
    } else {
      const double steps = c.out.ends_with(".flac") ? 8388608.0 : 32768.0;
      for (std::size_t i = 0; i < in.size(); ++i) {
        const float expected = std::isfinite(in[i]) ? static_cast<float>(std::nearbyint(in[i] * steps) / steps) : 0.0f;
        ASSERT_EQ(out.samples[i], expected) << "sample " << i;
      }
    }
  }
}

TEST_F(CliTest, RenderMatchesTextsToRawValues) {
  WriteSound(dir / "in.wav", wav16, 1, 44100, std::vector<float>(10, 0.0f));
  struct Case {
    std::string setting;
    std::string shown;  // the raw value and text that the render reports
  };
  const Case cases[] = {
      {"Delay=7 smp", "Delay +7 +7 smp"},
      {"delay=7.0 SMP", "Delay +7 +7 smp"},  // case aside, by number and unit
      {"Delay=12smp", "Delay +12 +12 smp"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost({"render", gain, dir / "in.wav", dir / "out.wav", "--set", c.setting});
    EXPECT_EQ(r.status, 0) << c.setting << ": " << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.shown))) << c.setting << ":\n" << r.err;
  }
}

// Every bad input: one line naming what is wrong, a non-zero exit, and no output file.
// Tags that taggers append to MP3 files: an APE tag with a footer only (as APEv1 always is), with
// and without an ID3v1 tag behind it, and one with a header too.
TEST_F(CliTest, AnMp3EndingInAnApeTagIsRead) {
  MakeLossyInput(dir, lossyInputs[0]);
  const std::string mp3 = ReadWholeFile(dir / "in.mp3");
  const sf_count_t frames = ReadSound(dir / "in.mp3").info.frames;
  auto ape = [](uint32_t flags) {
    std::string item = std::string("\5\0\0\0\0\0\0\0Title\0hello", 19);
    std::string tag = "APETAGEX" + std::string("\xD0\x07\0\0", 4);
    const uint32_t words[3] = {static_cast<uint32_t>(item.size() + 32), 1, flags};
    for (uint32_t w : words) {
      for (int b = 0; b < 4; ++b) tag += static_cast<char>(w >> 8 * b & 0xFF);
    }
    return std::pair{tag + std::string(8, '\0'), item};
  };
  const auto [footer, item] = ape(0);
  const auto [withHeader, unused] = ape(0x80000000u);
  const auto [header, unused2] = ape(0xA0000000u);
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  const std::pair<std::string, std::string> files[] = {
      {"footer.mp3", mp3 + item + footer},
      {"footer-id3v1.mp3", mp3 + item + footer + id3v1},
      {"header.mp3", mp3 + header + item + withHeader},
  };
  for (const auto& [name, bytes] : files) {
    WriteBytes(dir / name, bytes);
    HostResult r = RunHost({"render", gain, dir / name, dir / "out.wav"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(ReadSound(dir / "out.wav").info.frames, frames) << name;
  }
}

TEST_F(CliTest, BadInputGivesOneClearLineAndNoOutput) {
  WriteSound(dir / "in.wav", wav16, 1, 44100, std::vector<float>(100, 0.1f));
  std::ofstream(dir / "text.so") << "not a library\n";
  std::ofstream(dir / "plugin.dll") << "MZ\x90\x00 a Windows DLL header";
  {
    // The identification bytes of a 32-bit x86 ELF shared library.
    unsigned char elf[64] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    elf[16] = 3;  // ET_DYN
    elf[18] = 3;  // EM_386
    std::ofstream(dir / "elf32.so", std::ios::binary).write(reinterpret_cast<char*>(elf), sizeof elf);
  }
  std::ofstream(dir / "noise.wav") << "RIFF\x24\x00\x00\x00WAVEfmt this is no sound at all";
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(symlink((dir / "in.wav").c_str(), (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
  WriteBytes(dir / "empty.wav", "");
  // Headers that promise 200 bytes of sound, of which the last 100 are cut off.
  const std::pair<std::string, int> cutFiles[] = {
      {"cut.wav", wav16},
      {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"cut.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
      {"cut.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {"cut.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"cut.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
  };
  for (const auto& [name, format] : cutFiles) {
    WriteSound(dir / name, format, 1, 44100, std::vector<float>(100, 0.1f));
    std::filesystem::resize_file(dir / name, std::filesystem::file_size(dir / name) - 100);
  }
  WriteBytes(dir / "stub.wav", ReadWholeFile(dir / "in.wav").substr(0, 42));  // cut inside the data chunk's size
  {
    WriteSound(dir / "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, Ramp(5000, 1));
    std::string flac = ReadWholeFile(dir / "whole.flac");
    std::filesystem::remove(dir / "whole.flac");
    std::string header = flac.substr(0, FlacAudioStart(flac));
    WriteBytes(dir / "header-only.flac", header);
    std::string garbage = header;
    for (uint32_t x = 1; garbage.size() < flac.size();) garbage += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    WriteBytes(dir / "garbage.flac", garbage);
  }
  const std::string in = dir / "in.wav", out = dir / "out.wav";
  const std::string null = TestPlugin("null-machine");

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      // The plug-in.
      {{"info", dir / "missing.so"}, 1, "cannot open plug-in \"" + (dir / "missing.so") + "\": No such file or directory"},
      {{"info", dir / "folder"}, 1, "it is a folder"},
      {{"info", dir / "text.so"}, 1, "text.so\" is not a shared library"},
      {{"info", dir / "plugin.dll"}, 1, "plugin.dll\" is not a PE file (its DOS header is cut short)"},
      {{"info", dir / "elf32.so"}, 1, "is built for 32-bit x86; this yorl-host needs a plug-in built for"},
      {{"info", TestPlugin("no-exports")}, 1, "is not a machine plug-in: it does not export GetInfo"},
      {{"info", null}, 1, "Null Machine gave no machine (CreateMachine returned null)"},
      {{"render", null, in, out}, 1, "Null Machine gave no machine (CreateMachine returned null)"},
      {{"plot", null, dir / "p.svg"}, 1, "Null Machine gave no machine (CreateMachine returned null)"},
      // Parameters: values the command line gives, refused as it is.
      {{"render", gain, in, out, "--set", "Volume=3"}, 2, "unknown parameter \"Volume\"; Test Gain has \"Gain\", \"Delay\""},
      {{"render", gain, in, out, "--set", "Delay=201"}, 2, "value 201 for \"Delay\" is outside its range 0..200"},
      {{"render", gain, in, out, "--set", "Gain=99999999999999"}, 2, "is outside its range 0..65534"},
      {{"render", gain, in, out, "--set", "Gain=50.0%"}, 2, "value \"50.0%\" for \"Gain\" is ambiguous: raw values 16368 to 16399 all show it"},
      {{"render", gain, in, out, "--set", "Delay=300 smp"}, 2, "no value of \"Delay\" shows \"300 smp\" (its texts run from \"0 smp\" to \"200 smp\")"},
      {{"plot", gain, dir / "p.svg", "--set", "Delay=-1"}, 2, "no value of \"Delay\" shows \"-1\""},
      // Options.
      {{"render", gain, in, out, "--set", "Gain"}, 2, "--set needs NAME=VALUE, not \"Gain\""},
      {{"render", gain, in, out, "--set", "Gain="}, 2, "--set \"Gain\" needs a value"},
      {{"render", gain, in, out, "--set", "Gain=1", "--set", "gain=2"}, 2, "parameter \"Gain\" is set twice"},
      {{"render", gain, in, out, "--bpm", "fast"}, 2, "--bpm needs a number from 1 to 10000, not \"fast\""},
      {{"render", gain, in, out, "--bpm", "0"}, 2, "--bpm needs a number"},
      {{"render", gain, in, out, "--ticks-per-beat", "2.5"}, 2, "--ticks-per-beat needs a whole number"},
      {{"render", gain, in, out, "--tick-samples", "0"}, 2, "--tick-samples needs a whole number from 1"},
      {{"render", gain, in, out, "--tick-samples", "9", "--bpm", "90"}, 2, "give either --tick-samples or --bpm"},
      {{"render", gain, in, out, "--bpm"}, 2, "--bpm needs a value"},
      {{"render", gain, in, out, "--bpm", "1", "--ticks-per-beat", "1"}, 2, "would last longer than 1048576 samples"},
      {{"render", gain, in, out, "--loud"}, 2, "unknown option \"--loud\" for render"},
      {{"render", gain, in, out, "--format", "ape"}, 2, "--format takes wav, flac, aiff, ogg, opus or mp3, not \"ape\""},
      {{"render", gain, in, out, "--encoding", "opus"}, 2, "WAV files cannot hold Opus"},
      {{"render", gain, in, dir / "o.mp3", "--encoding", "vorbis"}, 2, "MPEG audio files cannot hold Vorbis"},
      {{"render", gain, in, dir / "o.opus"}, 2,
       "cannot write OUT \"" + (dir / "o.opus") + "\" as Ogg, Opus with 1 channel at 44100 Hz: Opus only supports "
       "sample rates of 8000, 12000, 16000, 24000, and 48000; try --rate 48000"},
      {{"render", gain, in, dir / "o.opus", "--rate", "22050"}, 2, "try --rate 24000"},
      {{"render", gain, in, dir / "o.ogg", "--encoding", "opus", "--rate", "96000"}, 2, "try --rate 48000"},
      {{"render", gain, in, dir / "o.flac", "--rate", "768000"}, 2, "at 768000 Hz: flac does not support this sample rate"},
      {{"render", gain, in, out, "--preset", "loud"}, 2, "Test Gain has no named settings"},
      {{"render", gain, in, dir / "o.wav", "--format", "flac"}, 2, "--format flac does not match the extension of"},
      {{"render", gain, in, dir / "o.flac", "--encoding", "float"}, 2, "FLAC files cannot hold 32-bit float"},
      {{"render", gain, in, out, "--tail", "-1"}, 2, "--tail needs a number from 0 to 600"},
      {{"render", gain, in}, 2, "render needs PLUGIN IN OUT"},
      {{"render", gain, in, out, "take"}, 2, "OUT \"take\" is no folder; more than one IN renders into a folder that exists"},
      {{"validate", gain, "--seed", "x"}, 2, "--seed needs a whole number"},
      {{"validate", gain, "--report", dir / "r.x", "--junit", dir / "r.x"}, 2, "--report and --junit name the same file"},
      {{"juggle", gain}, 2, "unknown command \"juggle\""},
      // Sound files.
      {{"render", gain, dir / "absent.wav", out}, 1, "cannot open IN \"" + (dir / "absent.wav") + "\": No such file or directory"},
      {{"render", gain, dir / "noise.wav", out}, 1, "noise.wav\" is not a sound file that yorl-host can read"},
      {{"render", gain, dir / "empty.wav", out}, 1, "empty.wav\" is empty, not a sound file"},
      {{"render", gain, dir / "cut.wav", out}, 1, "cut.wav\" is truncated: its header promises 200 bytes of sound, the file holds 100"},
      {{"render", gain, dir / "cut.aiff", out}, 1, "cut.aiff\" is truncated: its header promises 200 bytes of sound, the file holds 100"},
      {{"render", gain, dir / "cut.caf", out}, 1, "cut.caf\" is truncated: its header promises 200 bytes of sound, the file holds 100"},
      {{"render", gain, dir / "cut.w64", out}, 1, "cut.w64\" is truncated: its header promises 200 bytes of sound, the file holds 100"},
      {{"render", gain, dir / "cut.rf64", out}, 1, "cut.rf64\" is truncated: its header promises 200 bytes of sound, the file holds 100"},
      {{"render", gain, dir / "cut.au", out}, 1, "cut.au\" is truncated: its header promises 200 bytes of sound, the file holds 100"},
      {{"render", gain, dir / "stub.wav", out}, 1, "stub.wav\" is truncated: it ends inside its header"},
      {{"render", gain, dir / "header-only.flac", out}, 1, "header-only.flac\" is truncated: it ends after 0 of the 5000 frames its header promises"},
      {{"render", gain, dir / "garbage.flac", out}, 1, "cannot read \"" + (dir / "garbage.flac") + "\" past frame 0: "},
      {{"render", gain, in, in}, 2, "is the same file as IN"},
      {{"render", gain, in, dir / "link.wav"}, 2, "is the same file as IN"},
      {{"render", gain, in, gain}, 2, "is the plug-in itself"},
      {{"render", gain, in, dir / "nowhere/out.wav"}, 1, "folder \"" + (dir / "nowhere") + "\" does not exist"},
      {{"render", gain, in, dir / "fifo.wav"}, 1, "OUT \"" + (dir / "fifo.wav") + "\" is not a regular file"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost(c.arguments);
    std::string command = c.arguments[0] + " ... " + c.arguments.back();
    EXPECT_EQ(r.status, c.status) << command << ": " << r.err;
    EXPECT_PRED2(Contains, r.err, c.message) << command;
    EXPECT_EQ(r.err.rfind("yorl-host: ", 0), 0u) << command << ": " << r.err;
    EXPECT_EQ(CountLines(r.err), 1) << command << ": " << r.err;
    EXPECT_EQ(r.out, "") << command;
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"cut.aiff", "cut.au", "cut.caf", "cut.rf64", "cut.w64", "cut.wav",
                                                      "elf32.so", "empty.wav", "fifo.wav", "folder", "garbage.flac",
                                                      "header-only.flac", "in.wav", "link.wav", "noise.wav",
                                                      "plugin.dll", "stub.wav", "text.so"}));
  struct stat fifo {};
  EXPECT_TRUE(lstat((dir / "fifo.wav").c_str(), &fifo) == 0 && S_ISFIFO(fifo.st_mode)) << "the pipe was replaced";
}

// Adds `add` to the `width`-byte word at `at` of a file's bytes, in the file's byte order.
void AddToWord(std::string& bytes, std::size_t at, int width, bool little, uint64_t add) {
  auto place = [&](int i) { return at + static_cast<std::size_t>(little ? i : width - 1 - i); };
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[place(i)])} << (8 * i);
  value += add;
  for (int i = 0; i < width; ++i) bytes[place(i)] = static_cast<char>(value >> (8 * i));
}

// A sound that ends inside a frame (a data chunk of 401 bytes for 16-bit stereo) is read as
// libsndfile and SoX read it, its whole frames, with one line that says the partial one is left out.
TEST_F(CliTest, APartialLastFrameIsLeftOutWithANote) {
  WriteSound(dir / "whole.wav", wav16, 2, 44100, std::vector<float>(200, 0.25f));
  WriteSound(dir / "whole.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, std::vector<float>(200, 0.25f));
  for (const auto& [name, chunk, little] : {std::tuple<std::string, std::string, bool>{"wav", "data", true}, {"aiff", "SSND", false}}) {
    std::string bytes = ReadWholeFile(dir / ("whole." + name));
    ASSERT_EQ(bytes.find(chunk) + 8 + (name == "aiff" ? 8 : 0) + 400, bytes.size()) << name << ": the sound is not last";
    AddToWord(bytes, bytes.find(chunk) + 4, 4, little, 2);
    AddToWord(bytes, 4, 4, little, 2);
    WriteBytes(dir / ("partial." + name), bytes + std::string("\x01\x02", 2));
    HostResult r = RunHost({"render", TestPlugin("test-gain"), dir / ("partial." + name), dir / "out.wav", "--set", "Gain=32767"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Warnings(r), "yorl-host: note: \"" + (dir / ("partial." + name)) +
                         "\" ends 2 bytes into a frame of 4 bytes; that partial frame is left out\n");
    EXPECT_EQ(ReadSound(dir / "out.wav").info.frames, 100);
    HostResult whole = RunHost({"render", TestPlugin("test-gain"), dir / ("whole." + name), dir / "out.wav", "--set", "Gain=32767"});
    EXPECT_EQ(Warnings(whole), "") << name;
  }
}

// libsndfile stops looking for the sound after 64 KiB of chunks (at 8,186 empty ones before it,
// and misreads at 8,185); SoX looks on. A file with thousands of empty chunks before its sound
// renders as the same file without them, and yorl-host reads the samples that SoX reads.
TEST_F(CliTest, ThousandsOfEmptyChunksBeforeTheSoundAreLeftOut) {
  struct Case {
    std::string name;
    int format;
    std::string soundChunk;
    int empties;
  };
  const Case cases[] = {
      {"riff.wav", wav16, "data", 100000},
      {"misread.wav", wav16, "data", 8185},
      {"rifx.wav", wav16 | SF_ENDIAN_BIG, "data", 100000},
      {"rf64.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "data", 100000},
      {"aiff.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "SSND", 100000},
  };
  auto soxSamples = [&](const std::string& path) {
    Shell("sox " + path + " -t raw -e signed-integer -b 16 -L " + dir / "sox.raw");
    return ReadWholeFile(dir / "sox.raw");
  };
  for (const Case& c : cases) {
    const std::string plain = dir / ("plain-" + c.name), stuffed = dir / c.name;
    WriteSound(plain, c.format, 2, 44100, Ramp(3000, 2));
    std::string bytes = ReadWholeFile(plain);
    const bool little = c.format != (wav16 | SF_ENDIAN_BIG) && (c.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF;
    // The container's size (an RF64 file's in its ds64 chunk), grown by the empty chunks.
    const std::size_t sizeAt = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 ? bytes.find("ds64") + 8 : 4;
    AddToWord(bytes, sizeAt, sizeAt == 4 ? 4 : 8, little, 8 * static_cast<uint64_t>(c.empties));
    std::string empties;
    for (int i = 0; i < c.empties; ++i) empties += std::string("junk\0\0\0\0", 8);
    bytes.insert(bytes.find(c.soundChunk), empties);
    WriteBytes(stuffed, bytes);

    HostResult r = RunHost({"render", gain, stuffed, dir / "out.wav"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Warnings(r), "") << c.name;
    ASSERT_EQ(RunHost({"render", gain, plain, dir / "plain-out.wav"}).status, 0) << c.name;
    EXPECT_EQ(ReadWholeFile(dir / "out.wav"), ReadWholeFile(dir / "plain-out.wav")) << c.name;
    const std::string theirs = soxSamples(stuffed);
    EXPECT_EQ(theirs.size(), 3000u * 2 * 2) << c.name;
    EXPECT_EQ(soxSamples(dir / "out.wav"), theirs) << c.name;
  }
}

// Sizes in a file's own chunks that, taken as they stand, would send the check round in a loop.
// A rate that is not a number, infinite, below 1 Hz or beyond 768 kHz is refused with a line that
// names it, exit 1, whatever the tick length; libsndfile would make some integer of it.
TEST_F(CliTest, ImpossibleSampleRatesAreRefusedNamingTheRate) {
  WriteSound(dir / "good.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 44100, std::vector<float>(100, 0.1f));
  WriteSound(dir / "good.wav", wav16, 1, 44100, std::vector<float>(100, 0.1f));
  const std::string aiff = ReadWholeFile(dir / "good.aiff"), wav = ReadWholeFile(dir / "good.wav");
  // The AIFF rate: an 80-bit extended number, sign and exponent then a 64-bit mantissa.
  auto withRate = [&](const std::string& name, uint16_t exponent, uint64_t mantissa) {
    std::string bytes = aiff;
    const std::size_t at = bytes.find("COMM") + 16;
    bytes[at] = static_cast<char>(exponent >> 8);
    bytes[at + 1] = static_cast<char>(exponent);
    for (int i = 0; i < 8; ++i) bytes[at + 2 + i] = static_cast<char>(mantissa >> (56 - 8 * i));
    WriteBytes(dir / name, bytes);
  };
  withRate("nan.aiff", 0x7fff, 0xc000000000000000u);
  withRate("inf.aiff", 0x7fff, 0x8000000000000000u);
  withRate("huge.aiff", 16383 + 64, 0x8000000000000000u);
  withRate("zero.aiff", 0, 0);
  std::string fast = wav;
  const std::size_t rate = fast.find("fmt ") + 12;
  const uint32_t twoGigahertz = 2000000000;
  for (int i = 0; i < 4; ++i) fast[rate + i] = static_cast<char>(twoGigahertz >> (8 * i));
  WriteBytes(dir / "fast.wav", fast);
  const std::pair<std::string, std::string> cases[] = {
      {"nan.aiff", "is corrupt: its sample rate is not a number"},
      {"inf.aiff", "is corrupt: its sample rate is infinite"},
      {"huge.aiff", "is corrupt: its sample rate is 1.84467e+19 Hz; yorl-host takes 1 to 768000 Hz"},
      {"zero.aiff", "is corrupt: its sample rate is 0 Hz; yorl-host takes 1 to 768000 Hz"},
      {"fast.wav", "gives a sample rate of 2000000000 Hz; yorl-host takes 1 to 768000 Hz"},
  };
  for (const auto& [name, line] : cases) {
    for (const std::vector<std::string>& tick : {std::vector<std::string>{}, {"--tick-samples", "1000"}}) {
      std::vector<std::string> arguments = {"render", gain, dir / name, dir / "out.wav"};
      arguments.insert(arguments.end(), tick.begin(), tick.end());
      HostResult r = RunHost(arguments);
      EXPECT_EQ(r.status, 1) << name << r.err;
      EXPECT_EQ(r.err, "yorl-host: \"" + (dir / name) + "\" " + line + "\n");
    }
  }
  EXPECT_EQ(RunHost({"render", gain, dir / "good.aiff", dir / "out.wav"}).status, 0);
}

TEST_F(CliTest, ChunkSizesThatWouldStallTheCheckAreRefused) {
  // A W64 file whose "fmt " chunk claims 2^64 - 1 bytes: rounded up to 8, its end wraps to its start.
  WriteSound(dir / "loop.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 44100, std::vector<float>(100, 0.1f));
  std::string w64 = ReadWholeFile(dir / "loop.w64");
  w64.replace(56, 8, std::string(8, '\xFF'));
  WriteBytes(dir / "loop.w64", w64);
  // Three MPEG-1 Layer III frames (128 kbit/s at 44.1 kHz, 417 bytes each), then an APE footer of size 0.
  std::string mp3;
  for (int frame = 0; frame < 3; ++frame) mp3 += std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
  mp3 += std::string("APETAGEX\xD0\x07\0\0", 12) + std::string(20, '\0');
  WriteBytes(dir / "loop.mp3", mp3);
  const std::pair<std::string, std::string> refusals[] = {
      {"loop.w64", "loop.w64\" is truncated: it ends inside its header"},
      {"loop.mp3", "loop.mp3\" is corrupt: the APE tag at byte 1251 gives a size of 0 bytes"},
  };
  for (const auto& [name, message] : refusals) {
    HostResult r = RunHost({"render", gain, dir / name, dir / "out.wav"});
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_PRED2(Contains, r.err, message);
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << name;
  }
}

TEST_F(CliTest, RenderReadsAStreamThatDoesNotSayItsLength) {
  WriteSound(dir / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, Ramp(3000, 1));
  std::string flac = ReadWholeFile(dir / "in.flac");
  // STREAMINFO's 36-bit total sample count, 0 for "unknown": the low 4 bits of byte 21, bytes 22 to 25.
  flac[21] = static_cast<char>(flac[21] & 0xf0);
  for (int i = 22; i < 26; ++i) flac[i] = 0;
  WriteBytes(dir / "in.flac", flac);
  HostResult r = RunHost({"render", gain, dir / "in.flac", dir / "out.wav", "--tail", "0.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadSound(dir / "out.wav").info.frames, 3000 + 4000);
}

// A full disk, made by a file-size limit: writes fail with EFBIG, the way ENOSPC makes them fail.
TEST_F(CliTest, AFullDiskFailsTheWriteAndKeepsTheOldOutput) {
  WriteSound(dir / "in.wav", wav16, 2, 44100, Ramp(44100, 2));
  for (const std::string name : {"out.wav", "out.flac", "out.aiff", "out.svg"}) {
    std::vector<std::string> arguments = {"render", gain, dir / "in.wav", dir / name};
    if (name == "out.svg") arguments = {"plot", gain, dir / name};
    ASSERT_EQ(RunHost(arguments).status, 0);
    const auto whole = static_cast<rlim_t>(std::filesystem::file_size(dir / name));
    // Nothing at all, the header only, and all but the last byte: a FLAC encoder writes that
    // only as the file is closed.
    for (rlim_t limit : {rlim_t{0}, rlim_t{100}, whole - 1}) {
      WriteBytes(dir / name, "old take");
      HostResult r = RunHost(arguments, limit);
      EXPECT_EQ(r.status, 1) << name << " limit " << limit;
      EXPECT_EQ(r.err, "yorl-host: cannot write \"" + (dir / name) + "\": File too large\n") << name << " limit " << limit;
      EXPECT_EQ(ReadWholeFile(dir / name), "old take") << name << " limit " << limit;
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", name}));
    std::filesystem::remove(dir / name);
  }
}

TEST_F(CliTest, AFolderThatTakesNoFilesIsNamed) {
  // Root writes through permission bits, but not into the kernel's own file systems.
  std::string folder;
  for (const char* candidate : {"/sys", "/proc"}) {
    std::string probe = std::string(candidate) + "/yorl-cli-probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(probe.c_str());
    } else if (folder.empty()) {
      folder = candidate;
    }
  }
  if (folder.empty()) GTEST_SKIP() << "no folder here refuses new files, not even /sys or /proc";
  WriteSound(dir / "in.wav", wav16, 1, 44100, std::vector<float>(100, 0.1f));
  HostResult r = RunHost({"render", gain, dir / "in.wav", folder + "/out.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("yorl-host: cannot write \"" + folder + "/out.wav\": cannot create a file in \"" + folder + "\": ", 0), 0u)
      << r.err;
  EXPECT_EQ(CountLines(r.err), 1) << r.err;
}

TEST_F(CliTest, UnreadableFilesAreNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteSound(dir / "in.wav", wav16, 1, 44100, std::vector<float>(10, 0.0f));
  chmod((dir / "in.wav").c_str(), 0);
  HostResult r = RunHost({"render", gain, dir / "in.wav", dir / "out.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_PRED2(Contains, r.err, "Permission denied");
}

TEST_F(CliTest, AFailedRenderLeavesAnOldOutputAsItWas) {
  WriteSound(dir / "in.wav", wav16, 1, 44100, std::vector<float>(10, 0.0f));
  std::ofstream(dir / "out.wav") << "old take";
  HostResult r = RunHost({"render", gain, dir / "in.wav", dir / "out.wav", "--set", "Delay=999"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadWholeFile(dir / "out.wav"), "old take");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// Whether a process has a file open in `folder`, named there or not (an O_TMPFILE file shows as
// "folder/#inode (deleted)").
bool SomeProcessWritesIn(const std::string& folder) {
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      if (!error && target.rfind(folder + "/", 0) == 0 && target.find("out.wav") == std::string::npos &&
          target.find("in.wav") == std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(CliTest, AnInterruptedRenderLeavesTheOldOutputAndNoFileBehind) {
  // One block per sample makes a minute of sound take long enough to be interrupted.
  WriteSound(dir / "in.wav", wav16, 1, 44100, std::vector<float>(60 * 44100, 0.1f));
  const std::string folder = std::filesystem::path(dir / "in.wav").parent_path().string();
  // SIGKILL too: the unfinished output has no name to leave behind.
  for (int signalNumber : {SIGTERM, SIGINT, SIGKILL}) {
    WriteBytes(dir / "out.wav", "old take");
    int devNull = open("/dev/null", O_WRONLY);
    pid_t pid = Spawn({"render", gain, dir / "in.wav", dir / "out.wav", "--tick-samples", "1"}, devNull, devNull);
    close(devNull);
    bool writing = false;
    for (int i = 0; i < 500 && !writing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      writing = SomeProcessWritesIn(folder);
    }
    kill(pid, signalNumber);
    int status = WaitStatus(pid);
    // The process that ran the machine ends with the one that watched it.
    for (int i = 0; i < 1000 && SomeProcessWritesIn(folder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!writing) GTEST_SKIP() << "the render ended before it could be interrupted";
    EXPECT_EQ(status, 128 + signalNumber) << strsignal(signalNumber);
    EXPECT_EQ(ReadWholeFile(dir / "out.wav"), "old take") << strsignal(signalNumber);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "out.wav"})) << strsignal(signalNumber);
  }
}

// A native plug-in that ends the process, crashes or hangs while loading, in GetInfo or in any call
// gets one line that names the call and the signal or status, and exit 1, from every command that
// loads it; a render leaves no output behind.
TEST_F(CliTest, AHostilePluginGetsOneLineNamingTheCallAndTheSignalOrStatus) {
  struct Case {
    const char* plugin;
    const char* line;       // the part after "yorl-host: PLUGIN: "
    bool loads = false;     // info, plot and render get past loading (the fault is in a later call)
  };
  const Case cases[] = {
      {"hostile-exit-constructor", "the machine ended the process with status 0 while loading the plug-in (its constructors)"},
      {"hostile-quick-exit-constructor", "the machine ended the process with status 0 while loading the plug-in (its constructors)"},
      {"hostile-exit3-constructor", "the machine ended the process with status 3 while loading the plug-in (its constructors)"},
      {"hostile-silent-exit", "the machine ended the process with status 1 while loading the plug-in (its constructors)"},
      {"hostile-hang-constructor", "loading the plug-in (its constructors) did not finish within 1 s"},
      {"hostile-info-crash", "the machine crashed in GetInfo (Segmentation fault)"},
      {"hostile-info-abort", "the machine crashed in GetInfo (Aborted)"},
      {"hostile-info-exit", "the machine ended the process with status 0 in GetInfo"},
      {"hostile-info-hang", "GetInfo did not finish within 1 s"},
      {"hostile-info-small-pointer", "the machine crashed while reading the descriptor that GetInfo returned (Segmentation fault)"},
      {"hostile-bad-name", "the machine crashed while reading the descriptor that GetInfo returned (Segmentation fault)"},
      {"hostile-bad-parameters", "the machine crashed while reading the descriptor that GetInfo returned (Segmentation fault)"},
      {"hostile-create-garbage", "the machine crashed in Initialize (Segmentation fault)", true},
  };
  // A sanitizer catches a segmentation fault itself, reports it on standard error and ends the
  // process with status 1: the last line then says so, in the same call.
  auto expected = [](std::string line) {
    const std::string segv = " (Segmentation fault)";
    if (YORL_HOST_HAS_PROBE || line.rfind("the machine crashed", 0) != 0 ||
        line.compare(line.size() - segv.size(), segv.size(), segv) != 0) {
      return line;
    }
    return "the machine ended the process with status 1" + line.substr(19, line.rfind(" (") - 19);
  };
  auto lastLine = [](const std::string& err) {
    if (YORL_HOST_HAS_PROBE) return err;
    std::size_t start = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
    return start == std::string::npos ? err : err.substr(start + 1);
  };
  WriteSound(dir / "in.wav", wavFloat, 1, 44100, Ramp(44100, 1));
  for (const Case& c : cases) {
    const std::string plugin = TestPlugin(c.plugin);
    const std::vector<std::vector<std::string>> commands = {
        {"info", plugin, "--timeout", "1"},
        {"plot", plugin, dir / "plot.svg", "--timeout", "1"},
        {"render", plugin, dir / "in.wav", dir / "out.wav", "--timeout", "1"},
    };
    for (const auto& command : commands) {
      HostResult r = RunHost(command);
      EXPECT_EQ(r.status, 1) << c.plugin << " " << command[0] << r.err;
      EXPECT_EQ(lastLine(r.err), "yorl-host: " + plugin + ": " + expected(c.line) + "\n") << command[0];
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav"})) << c.plugin;
    if (c.loads) continue;
    // validate fails it in a check of its own, "loading", and still writes both reports.
    HostResult v = RunHost({"validate", plugin, "--timeout", "1", "--report", dir / "r.json", "--junit", dir / "r.xml"});
    EXPECT_EQ(v.status, 1) << c.plugin << v.err;
    EXPECT_PRED2(Contains, v.out, "  FAIL  loading             " + expected(c.line) + "\n") << v.out;
    EXPECT_PRED2(Contains, v.out, plugin + " FAILS: loading.\n") << v.out;
    EXPECT_EQ(RunPython("import json, sys\n"
                        "r = json.load(open(sys.argv[1] + '.json'))\n"
                        "assert r['descriptor'] is None and r['result'] == 'fail', r\n"
                        "[c] = r['checks']\n"
                        "print(c['name'], c['result'], c['ended'], sep='\\t')\n"
                        "import xml.etree.ElementTree as x\n"
                        "print(x.parse(sys.argv[1] + '.xml').find('.//failure').get('message'))\n",
                        dir / "r"),
              "loading\tfail\t" + expected(c.line) + "\n" + expected(c.line) + "\n");
    std::filesystem::remove(dir / "r.json");
    std::filesystem::remove(dir / "r.xml");
    std::filesystem::remove(dir / "r.py");
  }
  // Every check of validate names the call a machine crashed in, CreateMachine and the destructor
  // of the create-and-destroy check included, in one wording.
  for (const auto& [fixture, calls] : {std::pair<std::string, std::vector<std::string>>{"hostile-create-garbage", {", in Initialize (0)", ", in the destructor"}},
                                        {"hostile-create-exit", {", in CreateMachine"}}}) {
    HostResult v = RunHost({"validate", TestPlugin(fixture), "--timeout", "5"});
    EXPECT_EQ(v.status, 1) << v.err;
    std::istringstream lines(v.out);
    int failed = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  FAIL", 0) != 0) continue;
      ++failed;
      EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& call) { return line.ends_with(call); })) << line;
    }
    EXPECT_GE(failed, 10) << v.out;
  }
  // Faults in the calls that a render makes.
  const Case renders[] = {
      {"faulty-hang", "ProcessBlock (5512 samples, mode 3) did not finish within 1 s"},
      {"faulty-exit", "the machine ended the process with status 3 in ProcessBlock (5512 samples, mode 3)"},
  };
  for (const Case& c : renders) {
    const std::string plugin = TestPlugin(c.plugin);
    HostResult r = RunHost({"render", plugin, dir / "in.wav", dir / "out.wav", "--timeout", "1"});
    EXPECT_EQ(r.status, 1) << c.plugin << r.err;
    EXPECT_EQ(r.err, "yorl-host: " + plugin + ": " + c.line + "\n");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav"})) << c.plugin;
  }
}

// What a user sees on the terminal: the progress line of a long render ends at 100% on a line of
// its own, and is gone before an error; a short render and one into a file show none.
TEST_F(CliTest, TheProgressLineShowsOnATerminalAndEndsBeforeAnythingElse) {
  WriteSound(dir / "long.wav", wav16, 1, 8000, Ramp(60 * 8000, 1));
  WriteSound(dir / "short.wav", wav16, 1, 8000, Ramp(5 * 8000, 1));
  // The same long sound in a FLAC stream that does not say its length.
  WriteSound(dir / "stream.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, Ramp(60 * 8000, 1));
  std::string flac = ReadWholeFile(dir / "stream.flac");
  flac[21] = static_cast<char>(flac[21] & 0xf0);
  for (int i = 22; i < 26; ++i) flac[i] = 0;
  WriteBytes(dir / "stream.flac", flac);

  // Only a stream that does not say its length is said to; with --tail auto the input's share is
  // still known, and the last line counts the tail too.
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::string done;
    bool lengthUnknown;
  };
  const Case cases[] = {
      {"long.wav", {}, R"(rendering \[#{20}\] 100%  60\.0 s(  [0-9.]+x)?)", false},
      {"stream.flac", {}, R"(rendering \[#{20}\] 100%  60\.0 s(  [0-9.]+x)?)", true},
      {"long.wav", {"--tail", "auto"}, R"(rendering \[#{20}\] 100%  6[1-9]\.[0-9] s(  [0-9.]+x)?)", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"render", gain, dir / c.input, dir / "out.wav"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    TerminalRun run = RunHostOnTerminal(arguments);
    ASSERT_EQ(run.status, 0) << run.shown;
    std::vector<std::string> screen = ScreenLines(run.shown);
    ASSERT_GE(screen.size(), 2u);
    EXPECT_TRUE(std::regex_match(screen[0], std::regex(c.done))) << c.input << ": " << screen[0];
    EXPECT_EQ(screen[1].rfind("rendered ", 0), 0u) << c.input << ": " << screen[1];
    EXPECT_EQ(Contains(run.shown, "; the input does not say its length"), c.lengthUnknown)
        << c.input << ": " << run.shown;
  }

  TerminalRun brief = RunHostOnTerminal({"render", gain, dir / "short.wav", dir / "out.wav"});
  EXPECT_EQ(brief.status, 0);
  EXPECT_EQ(ScreenLines(brief.shown)[0].rfind("rendered ", 0), 0u) << brief.shown;
  HostResult inAFile = RunHost({"render", gain, dir / "long.wav", dir / "out.wav"});
  EXPECT_EQ(inAFile.status, 0);
  EXPECT_EQ(Warnings(inAFile), "");

  // A full disk some 40 s into the output: the line is cleared and the error stands alone.
  TerminalRun failed = RunHostOnTerminal({"render", gain, dir / "long.wav", dir / "failed.wav"}, 40 * 8000 * 2);
  EXPECT_EQ(failed.status, 1);
  EXPECT_PRED2(Contains, failed.shown, "rendering [");
  EXPECT_EQ(ScreenLines(failed.shown),
            (std::vector<std::string>{"yorl-host: cannot write \"" + (dir / "failed.wav") + "\": File too large", ""}));

  // Interrupted: nothing is left on the line.
  TerminalRun interrupted = RunHostOnTerminal({"render", gain, dir / "long.wav", dir / "stopped.wav", "--tick-samples", "1"},
                                              RLIM_INFINITY, "rendering [", SIGINT);
  EXPECT_EQ(interrupted.status, 128 + SIGINT);
  EXPECT_EQ(ScreenLines(interrupted.shown), std::vector<std::string>{""}) << interrupted.shown;
}

TEST_F(CliTest, PlotDrawsTheImpulseAndMagnitudeResponses) {
  struct Case {
    std::vector<std::string> settings;
    std::string summary;
  };
  const Case cases[] = {
      {{"Delay=10"}, "magnitude peak +0.0 dB"},
      {{"Gain=16384", "Delay=10"}, "magnitude peak -6.0 dB"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"plot", gain, dir / "plot.svg", "--rate", "8000"};
    for (const std::string& s : c.settings) arguments.insert(arguments.end(), {"--set", s});
    HostResult r = RunHost(arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_PRED2(Contains, r.err, c.summary);
    std::string svg = ReadWholeFile(dir / "plot.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_PRED2(Contains, svg, "<svg xmlns=\"http://www.w3.org/2000/svg\"");
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    for (const char* text : {"Test Gain", "Impulse response", "Magnitude response", "Delay = 10 smp", ">2k<"}) {
      EXPECT_PRED2(Contains, svg, text);
    }
    // A short response is shown sample by sample, each as a stem with a dot.
    std::size_t dots = 0;
    for (std::size_t at = svg.find("<circle"); at != std::string::npos; at = svg.find("<circle", at + 1)) ++dots;
    EXPECT_EQ(dots, 64u);
  }
}

TEST_F(CliTest, SynthMakesTheDemoSignals) {
  HostResult drums = RunHost({"synth", "drums", dir / "drums.wav"});
  ASSERT_EQ(drums.status, 0) << drums.err;
  Sound d = ReadSound(dir / "drums.wav");
  EXPECT_EQ(d.info.channels, 2);
  EXPECT_EQ(d.info.frames, static_cast<sf_count_t>(6.5 * 44100));
  float peak = 0.0f;
  for (float v : d.samples) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.7f, 0.001f);
  HostResult sweep = RunHost({"synth", "sweep", dir / "sweep.flac", "--rate", "22050"});
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  Sound s = ReadSound(dir / "sweep.flac");
  EXPECT_EQ(s.info.channels, 1);
  EXPECT_EQ(s.info.samplerate, 22050);
  EXPECT_EQ(s.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

TEST_F(CliTest, ValidatePassesAWellBehavedMachine) {
  HostResult r = RunHost({"validate", gain});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  for (const char* check : {"descriptor", "create and destroy", "default operations", "parameter texts",
                            "no-change rule", "process modes", "block sizes", "random sequences", "real-time calls",
                            "floating point", "silence and tails", "settings"}) {
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("  ok    ") + check))) << check << "\n" << r.out;
  }
  // Each check says how long it took; the processing checks also the time per sample.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(  time {22}ProcessBlock: [0-9.]+ ns per sample over [0-9]+ samples)")))
      << r.out;
  if (YORL_HOST_HAS_PROBE) {
    EXPECT_PRED2(Contains, r.out, "  ok    allocations");
    EXPECT_PRED2(Contains, r.out, "Test Gain passes all 13 checks.");
  } else {
    EXPECT_PRED2(Contains, r.out, "  n/a   allocations         not available: this build has no allocation probe");
    EXPECT_PRED2(Contains, r.out, "Test Gain passes all 12 checks that this build can run.");
  }
  // A check named twice (once loosely) runs once.
  HostResult twice = RunHost({"validate", gain, "--check", "descriptor", "--check", "Descriptor"});
  EXPECT_EQ(twice.status, 0) << twice.out;
  EXPECT_PRED2(Contains, twice.out, "Test Gain passes the check.\n");
}

// Each fault that the output does not show fails its check alone, with one line that names it,
// read back from the JSON report, and the report's replay line fails it again alone.
TEST_F(CliTest, ValidateFailsEachHiddenFaultInItsCheckAlone) {
  for (const ValidateFault& fault : validateFaults) {
    std::string finding = fault.nativeFinding;
    // A sanitizer catches the crash itself and ends the process.
    if (!YORL_HOST_HAS_PROBE && finding.rfind("the machine crashed (Segmentation fault)", 0) == 0) {
      finding.replace(0, 40, "the machine ended the process with status 1 (after a fault that a sanitizer caught, "
                             "if one reported on standard error)");
    }
    ExpectOnlyItsCheckFails(fault, TestPlugin(fault.fixture), finding, dir / (std::string(fault.fixture) + ".json"));
  }
}

// The JUnit report, read with Python's xml.etree: a testcase for each check, the failing one with
// its line, the count of failures; the JSON report of a sound machine says it passes.
TEST_F(CliTest, ValidateWritesJunitAndJsonReportsThatParsersRead) {
  HostResult r = RunHost({"validate", TestPlugin("faulty-lock"), "--junit", dir / "lock.xml", "--report", dir / "lock.json"});
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string cases = RunPython(
      "import sys, xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "assert root.tag == 'testsuites'\n"
      "suite = root.find('testsuite')\n"
      "print(suite.get('tests'), suite.get('failures'))\n"
      "for case in suite.findall('testcase'):\n"
      "    failure = case.find('failure')\n"
      "    float(case.get('time'))\n"
      "    print(case.get('name') + ('\\tFAIL\\t' + failure.get('message') if failure is not None else ''))\n",
      dir / "lock.xml");
  EXPECT_PRED2(Contains, cases, "13 1\ndescriptor\n");
  EXPECT_PRED2(Contains, cases, "\nreal-time calls\tFAIL\tProcessBlock calls pthread_mutex_");
  EXPECT_PRED2(Contains, cases, "\nsettings\n");
  HostResult good = RunHost({"validate", gain, "--report", dir / "gain.json", "--check", "descriptor", "--check", "settings"});
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_PRED2(Contains, good.out, "Test Gain passes the 2 checks.");
  const std::string listed = ReadJsonReport(dir / "gain.json");
  EXPECT_EQ(listed, "check\tpass\tdescriptor\ncheck\tpass\tsettings\nverdict\tpass\n");
  HostResult unknown = RunHost({"validate", gain, "--check", "speed"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_PRED2(Contains, unknown.err, "there is no check \"speed\"; --list-checks names them");
  HostResult list = RunHost({"validate", "--list-checks"});
  EXPECT_EQ(list.status, 0);
  EXPECT_PRED2(Contains, list.out, "floating point        impulse and noise, then long silence");
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 13);
}

// A plug-in that cannot even be opened fails in "loading" as one that crashes there does, with both
// reports, so that a CI job whose build made no plug-in shows why in its test report.
TEST_F(CliTest, ValidateReportsAPluginThatCannotBeOpened) {
  std::filesystem::create_directory(dir / "folder");
  std::ofstream(dir / "text.so") << "not a library\n";
  const std::pair<std::string, std::string> cases[] = {
      {dir / "missing.so", "cannot open plug-in \"" + (dir / "missing.so") + "\": No such file or directory"},
      {dir / "folder", "cannot open plug-in \"" + (dir / "folder") + "\": it is a folder"},
      {dir / "text.so", "\"" + (dir / "text.so") + "\" is not a shared library"},
  };
  for (const auto& [plugin, line] : cases) {
    HostResult v = RunHost({"validate", plugin, "--report", dir / "r.json", "--junit", dir / "r.xml"});
    EXPECT_EQ(v.status, 1) << plugin << v.err;
    EXPECT_PRED2(Contains, v.out, "  FAIL  loading             " + line + "\n") << v.out;
    EXPECT_EQ(RunPython("import json, sys, xml.etree.ElementTree as x\n"
                        "[c] = json.load(open(sys.argv[1] + '.json'))['checks']\n"
                        "print(c['name'], c['result'], x.parse(sys.argv[1] + '.xml').find('.//failure').get('message'), sep='\\t')\n",
                        dir / "r"),
              "loading\tfail\t" + line + "\n")
        << plugin;
    std::filesystem::remove(dir / "r.json");
    std::filesystem::remove(dir / "r.xml");
  }
}

TEST_F(CliTest, ValidateFailsFaultyMachinesWithAClearReport) {
  struct Case {
    std::string plugin;
    std::string verdict;
    std::vector<std::string> findings;
  };
  std::vector<Case> cases = {
      {"faulty-texts", "Faulty Texts FAILS: parameter texts.",
       {"  FAIL  parameter texts     index -1 (negative) gives \"0 smp\" instead of null",
        "index 2 (one past the last) gives \"0 smp\" instead of null"}},
      {"faulty-crash", "Faulty Crash FAILS: parameter texts.", {"  FAIL  parameter texts     "}},
      {"hostile-changing-descriptor", "Hostile FAILS: descriptor.",
       {"  FAIL  descriptor          GetInfo returned another descriptor on its second call"}},
      {"frame-bare", "Frame Probe FAILS: parameter texts, process modes, random sequences.",
       {"  FAIL  parameter texts     index 0 gave null right after Initialize",
        "  FAIL  process modes       with ModeInput and ModeOutput ProcessBlock returns false"}},
  };
  if (YORL_HOST_HAS_PROBE) {
    cases.push_back({"faulty-allocator", "Faulty Allocator FAILS: allocations.",
                     {"  FAIL  allocations         ProcessBlock allocates storage: 200 time(s) in 200 calls"}});
  }
  for (const Case& c : cases) {
    HostResult r = RunHost({"validate", TestPlugin(c.plugin)});
    EXPECT_EQ(r.status, 1) << c.plugin;
    EXPECT_PRED2(Contains, r.out, c.verdict) << r.out;
    for (const std::string& finding : c.findings) EXPECT_PRED2(Contains, r.out, finding) << r.out;
    // The checks after a failing one still run.
    EXPECT_PRED2(Contains, r.out, "  ok    block sizes") << r.out;
  }
  if (!YORL_HOST_HAS_PROBE) {
    HostResult r = RunHost({"validate", TestPlugin("faulty-allocator")});
    EXPECT_PRED2(Contains, r.out, "  n/a   allocations         not available");
  }
  HostResult none = RunHost({"validate", TestPlugin("null-machine")});
  EXPECT_EQ(none.status, 1);
  EXPECT_PRED2(Contains, none.out, "  FAIL  create and destroy  CreateMachine gave no machine") << none.out;
}

#if YORL_REAL_MACHINES
class RealMachineTest : public CliTest {
 protected:
  std::string tavrin = DeliverablePath("Yorl Tavrin");
  std::string sprunde = DeliverablePath("Yorl Sprunde");
  // Every machine of the build's list.
  std::vector<std::string> machines = [] {
    std::vector<std::string> paths;
    for (const std::string& plugin : MachinePlugins()) paths.push_back(DeliverablePath(plugin));
    return paths;
  }();
};

TEST_F(RealMachineTest, ValidatePassesEveryMachine) {
  for (const std::string& plugin : machines) {
    HostResult r = RunHost({"validate", plugin});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_PRED2(Contains, r.out, YORL_HOST_HAS_PROBE ? "passes all 13 checks." : "passes all 12 checks");
  }
}

TEST_F(RealMachineTest, InfoShowsTheCommandAndTheTexts) {
  HostResult r = RunHost({"info", sprunde, "--tick-samples", "2756"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_PRED2(Contains, r.out, "commands    0 \"About\"");
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(0  Delta T +2 bytes +1 +65534 +4096 +65535 +2\.0 ticks +2\.0 ticks)")))
      << r.out;
  HostResult t = RunHost({"info", tavrin});
  EXPECT_TRUE(std::regex_search(t.out, std::regex(R"(4  b2 +2 bytes +0 +65534 +16384 +65535 +0\.0000 +-0\.9999)")))
      << t.out;
}

TEST_F(RealMachineTest, RenderTakesTextValuesWhereTheyAreUnambiguous) {
  WriteSound(dir / "in.wav", wav16, 2, 44100, Ramp(2000, 2));
  HostResult echo = RunHost({"render", sprunde, dir / "in.wav", dir / "out.wav", "--set", "Attenuation=75%"});
  EXPECT_EQ(echo.status, 0) << echo.err;
  EXPECT_TRUE(std::regex_search(echo.err, std::regex(R"(Attenuation +192 +75\.0%)"))) << echo.err;
  HostResult filter = RunHost({"render", tavrin, dir / "in.wav", dir / "out.wav", "--set", "b0=0.5"});
  EXPECT_EQ(filter.status, 0) << filter.err;
  EXPECT_TRUE(std::regex_search(filter.err, std::regex(R"(b0 +40959 +0\.5000)"))) << filter.err;
}

// A text that several raw values show, typed back, takes the one nearest its exact quantity; a
// quantity in a unit takes the nearest raw value, and render says which.
TEST_F(RealMachineTest, SetTakesTextsAndQuantitiesInUnits) {
  WriteSound(dir / "in.wav", wav16, 1, 44100, Ramp(2000, 1));
  struct Case {
    std::string plugin;
    std::vector<std::string> options;
    std::string row;   // the settings line of the value chosen
    std::string note;  // the line that says which, or "" for none
  };
  const Case cases[] = {
      {tavrin, {"--set", "a2=0.5"}, R"(a2 +49151 +0\.5000)", "a2 0.5 -> 49151 (0.500000)"},
      {sprunde, {"--set", "Delta T=1.0 ticks"}, R"(Delta T +4096 +1\.0 ticks)", "Delta T 1.0 ticks -> 4096 (1.000 ticks)"},
      {sprunde, {"--set", "delta_t=125ms"}, R"(Delta T +4096 +1\.0 ticks)", "Delta T 125ms -> 4096 (124.99 ms)"},
      {sprunde, {"--set", "Delta-T=0.5s"}, R"(Delta T +16384 +4\.0 ticks)", "Delta T 0.5s -> 16384 (0.5000 s)"},
      {sprunde, {"--set", "Delta T=5512samples"}, R"(Delta T +4096 )", "Delta T 5512samples -> 4096 (5512 samples)"},
      {sprunde, {"--set", "Delta T=2ticks", "--tick-samples", "2756"}, R"(Delta T +4096 +2\.0 ticks)",
       "Delta T 2ticks -> 4096 (2.000 ticks)"},
      {sprunde, {"--set", "Delta T=1beat", "--bpm", "60"}, R"(Delta T +32767 +4\.0 ticks)",
       "Delta T 1beat -> 32767 (1.000 beats)"},
      {sprunde, {"--set", "ATTENUATION=60%"}, R"(Attenuation +154 +60\.2%)", "Attenuation 60% -> 154 (60.2%)"},
      {sprunde, {"--set", "Attenuation=-6dB"}, R"(Attenuation +128 +50\.0%)", "Attenuation -6dB -> 128 (-6.0 dB)"},
      {sprunde, {"--set", "Attenuation=75%"}, R"(Attenuation +192 +75\.0%)", "Attenuation 75% -> 192 (75.0%)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {"render", c.plugin, dir / "in.wav", dir / "out.wav", "--tail", "0"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    HostResult r = RunHost(command);
    ASSERT_EQ(r.status, 0) << c.options[1] << ": " << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.row))) << r.err;
    if (c.note.empty()) {
      EXPECT_FALSE(Contains(r.err, " -> ")) << r.err;
    } else {
      EXPECT_PRED2(Contains, r.err, "\n  " + c.note + "\n");
    }
  }
  struct Refusal {
    std::string plugin, set, error;
  };
  const Refusal refusals[] = {
      {sprunde, "Delta T=5s", "value \"5s\" for \"Delta T\" is beyond its range, 0.0000 s to 2.0000 s"},
      {sprunde, "Delta T=3 dB", "no value of \"Delta T\" shows \"3 dB\""},
      {sprunde, "Atenuation=50%", "did you mean \"Attenuation\"?"},
  };
  for (const Refusal& c : refusals) {
    HostResult r = RunHost({"render", c.plugin, dir / "in.wav", dir / "out.wav", "--set", c.set});
    EXPECT_EQ(r.status, 2) << c.set;
    EXPECT_PRED2(Contains, r.err, c.error);
  }
}

// A bare whole number in --set is the raw value; where its digits in the parameter's unit would be
// in range too, a note on standard error says so. Out of range as a quantity: no note.
TEST_F(RealMachineTest, SetSaysWhereABareWholeNumberCouldHaveMeantAQuantity) {
  struct Case {
    std::string plugin, set, note;  // "" for no note
  };
  const Case cases[] = {
      {tavrin, "b0=1", "yorl-host: note: b0=1 is the raw value 1 (-1.9999); write 1.0 for the coefficient"},
      {sprunde, "Delta T=250", "yorl-host: note: Delta T=250 is the raw value 250 (0.1 ticks); write 250ms for the time"},
      {sprunde, "Attenuation=50", "write 50% for the gain"},
      {tavrin, "b0=49152", ""},
      {sprunde, "Attenuation=128", ""},
      {tavrin, "b0=#1", ""},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost({"info", c.plugin, "--set", c.set});
    ASSERT_EQ(r.status, 0) << c.set << ": " << r.err;
    if (c.note.empty()) {
      EXPECT_FALSE(Contains(r.err, "note:")) << c.set << ": " << r.err;
    } else {
      EXPECT_PRED2(Contains, r.err, c.note);
    }
  }
}

// --design gives Yorl Tavrin the designer's five values, alone or in a chain, and says them with
// the deviation; a render of the values it says is the same, bit for bit.
TEST_F(RealMachineTest, DesignSetsTheFiveValuesItSays) {
  WriteSound(dir / "in.wav", wavFloat, 1, 44100, Ramp(3000, 1));
  for (const std::string design : {"lowpass,f=1k,q=0.707", "peak,f=2.5kHz,q=2,gain=6dB", "highshelf,f=8000Hz,s=1,gain=-3",
                                   "bandpass,f=500,bw=1"}) {
    HostResult r = RunHost({"render", tavrin, dir / "in.wav", dir / "designed.wav", "--design", design, "--tail", "0"});
    ASSERT_EQ(r.status, 0) << design << ": " << r.err;
    // Render's summary, the design's lines with it, is on the standard error.
    EXPECT_PRED2(Contains, r.err, "largest deviation: ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(values: b0=(\d+), a1 % 1\+a2=(\d+), b1=(\d+), a2=(\d+), b2=(\d+))")))
        << r.err;
    HostResult same = RunHost({"render", tavrin, dir / "in.wav", dir / "set.wav", "--tail", "0", "--set", "b0=" + m[1].str(),
                               "--set", "a1 % 1+a2=" + m[2].str(), "--set", "b1=" + m[3].str(), "--set", "a2=" + m[4].str(),
                               "--set", "b2=" + m[5].str()});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(ReadWholeFile(dir / "designed.wav"), ReadWholeFile(dir / "set.wav")) << design;
  }
  HostResult chain = RunHost({"info", "tavrin+sprunde", "--design", "tavrin:lowpass,f=1k", "--set", "sprunde:Delta T=125ms"});
  ASSERT_EQ(chain.status, 0) << chain.err;
  EXPECT_PRED2(Contains, chain.out, "design: values: b0=");
  HostResult plot = RunHost({"plot", tavrin, dir / "p.svg", "--design", "notch,f=1k,q=4"});
  EXPECT_EQ(plot.status, 0) << plot.err;
  struct Refusal {
    std::string plugin, design, error;
  };
  const Refusal refusals[] = {
      {tavrin, "ramp,f=1k", "unknown filter type \"ramp\""},
      {tavrin, "lowpass", "gives no f"},
      {tavrin, "lowpass,f=1 kilo", "is no value of f"},
      {tavrin, "lowpass,f=30k", "is refused: "},
      {tavrin, "peak,f=1k,q=0", "is refused: "},
      {tavrin, "lowpass,f=1k,q=1,bw=1", "one of q, bw and s"},
      {tavrin, "lowpass,f=1k,width=2", "not \"width=2\""},
      {sprunde, "lowpass,f=1k", "--design sets the values of Yorl Tavrin"},
  };
  for (const Refusal& c : refusals) {
    HostResult r = RunHost({"info", c.plugin, "--design", c.design});
    EXPECT_EQ(r.status, 2) << c.design;
    EXPECT_PRED2(Contains, r.err, c.error);
  }
}

// One NaN in noise through the filter: the tick that holds it is NaN from there on, and every later
// tick is finite and what the same input from that tick on gives through a new machine.
TEST_F(RealMachineTest, OneNaNThroughTheFilterSpoilsOnlyTheRestOfItsTick) {
  const int tick = 2756;
  std::vector<float> in(3 * 44100);
  uint32_t state = 7;
  for (float& s : in) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int32_t>(state) >> 8) / 16777216.0f;
  }
  in[1000] = std::numeric_limits<float>::quiet_NaN();
  WriteSound(dir / "in.wav", wavFloat, 1, 44100, in);
  WriteSound(dir / "later.wav", wavFloat, 1, 44100, std::vector<float>(in.begin() + tick, in.end()));
  // --tail 0: the filter rings on after the end, which render would point out.
  const std::vector<std::string> options = {"--preset", "defaults", "--tick-samples", std::to_string(tick), "--tail", "0"};
  std::vector<std::string> command = {"render", tavrin, dir / "in.wav", dir / "out.wav"};
  command.insert(command.end(), options.begin(), options.end());
  HostResult r = RunHost(command);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Warnings(r), "yorl-host: warning: 1756 output samples of channel 1 are not finite (NaN or infinite), the "
                   "first at 0.023 s\n");
  command = {"render", tavrin, dir / "later.wav", dir / "fresh.wav"};
  command.insert(command.end(), options.begin(), options.end());
  HostResult fresh = RunHost(command);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(Warnings(fresh), "");

  const Sound out = ReadSound(dir / "out.wav"), later = ReadSound(dir / "fresh.wav");
  ASSERT_EQ(out.samples.size(), in.size());
  ASSERT_EQ(later.samples.size(), in.size() - tick);
  for (std::size_t i = 1000; i < static_cast<std::size_t>(tick); ++i) ASSERT_TRUE(std::isnan(out.samples[i])) << i;
  EXPECT_EQ(std::memcmp(out.samples.data() + tick, later.samples.data(), later.samples.size() * sizeof(float)), 0);
}

TEST_F(RealMachineTest, LossyInputsRenderThroughBothMachines) {
  for (const LossyInput& input : lossyInputs) {
    MakeLossyInput(dir, input);
    const Sound in = ReadSound(dir / input.name);
    for (const std::string& plugin : machines) {
      // Its last named setting: one that changes the sound (the first is its defaults).
      auto library = OpenPlugin(plugin);
      ASSERT_NE(library, nullptr);
      const auto presets = host::NamedSettingsFor(library->descriptor());
      ASSERT_FALSE(presets.empty()) << plugin;
      const std::string preset = presets.back().name;
      HostResult r = RunHost({"render", plugin, dir / input.name, dir / "out.wav", "--preset", preset});
      ASSERT_EQ(r.status, 0) << input.name << " " << preset << ": " << r.err;
      Sound out = ReadSound(dir / "out.wav");
      EXPECT_EQ(out.info.format, wavFloat);
      ASSERT_EQ(out.samples.size(), in.samples.size()) << input.name << " " << preset;
      EXPECT_NE(out.samples, in.samples) << input.name << " " << preset;
    }
  }
}

// A setting by name or by its values through --set: the same calls, so the same bytes.
TEST_F(RealMachineTest, APresetGivesTheSameBytesAsItsValuesThroughSet) {
  WriteSound(dir / "in.wav", wav16, 2, 44100, Ramp(20000, 2));
  for (const std::string& plugin : machines) {
    auto library = OpenPlugin(plugin);
    ASSERT_NE(library, nullptr);
    const auto presets = host::NamedSettingsFor(library->descriptor());
    ASSERT_FALSE(presets.empty()) << plugin;
    for (const NamedSetting& preset : presets) {
      std::vector<std::string> bySet = {"render", plugin, dir / "in.wav", dir / "set.wav", "--tail", "0.3"};
      for (int i = 0; i < library->descriptor().parameterCount; ++i) {
        bySet.insert(bySet.end(), {"--set", std::string(library->fields()[i].descriptor->name) + "=" +
                                                std::to_string(preset.values[i])});
      }
      HostResult set = RunHost(bySet);
      HostResult named = RunHost({"render", plugin, dir / "in.wav", dir / "preset.wav", "--tail", "0.3", "--preset",
                                  preset.name});
      ASSERT_EQ(set.status, 0) << set.err;
      ASSERT_EQ(named.status, 0) << named.err;
      EXPECT_EQ(ReadWholeFile(dir / "preset.wav"), ReadWholeFile(dir / "set.wav")) << plugin << " " << preset.name;
    }
  }
  // A --set beside --preset overrides that one value, whichever comes first.
  HostResult over = RunHost({"render", sprunde, dir / "in.wav", dir / "over.wav", "--set", "Attenuation=75%",
                             "--preset", "slap"});
  HostResult plain = RunHost({"render", sprunde, dir / "in.wav", dir / "plain.wav", "--set", "Delta T=2048", "--set",
                              "Attenuation=192"});
  ASSERT_EQ(over.status, 0) << over.err;
  EXPECT_TRUE(std::regex_search(over.err, std::regex(R"(Delta T +2048 .*\n +Attenuation +192 +75\.0%)"))) << over.err;
  EXPECT_EQ(ReadWholeFile(dir / "over.wav"), ReadWholeFile(dir / "plain.wav"));
}

TEST_F(RealMachineTest, TheDefaultsPresetIsEachMachinesDeclaredDefaults) {
  for (const std::string& plugin : machines) {
    auto library = OpenPlugin(plugin);
    ASSERT_NE(library, nullptr);
    const auto presets = host::NamedSettingsFor(library->descriptor());
    ASSERT_FALSE(presets.empty());
    EXPECT_STREQ(presets.front().name, "defaults");
    // Each parameter's quantity is found by the descriptor too, named as the descriptor names it.
    EXPECT_EQ(host::QuantitiesFor(library->descriptor()).size(),
              static_cast<std::size_t>(library->descriptor().parameterCount)) << plugin;
    for (const NamedSetting& preset : presets) {
      for (int i = 0; i < library->descriptor().parameterCount; ++i) {
        const ParameterDescriptor& p = *library->fields()[i].descriptor;
        if (preset.name == std::string("defaults")) {
          EXPECT_EQ(preset.values[i], static_cast<uint32_t>(p.defaultValue)) << p.name;
        }
        EXPECT_GE(preset.values[i], static_cast<uint32_t>(p.minValue)) << preset.name << " " << p.name;
        EXPECT_LE(preset.values[i], static_cast<uint32_t>(p.maxValue)) << preset.name << " " << p.name;
      }
    }
  }
}

TEST_F(RealMachineTest, InfoListsThePresetsAndAnUnknownOneIsRefusedWithThem) {
  HostResult info = RunHost({"info", tavrin});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_PRED2(Contains, info.out, "named settings (render and plot take --preset NAME):\n"
                                   "  defaults   the declared default values");
  EXPECT_PRED2(Contains, info.out, "  low-pass   resonant low-pass at 800 Hz, Q 4\n"
                                   "             b0=32819 \"a1 % 1+a2\"=211 b1=32872 a2=64616 b2=32819\n");
  HostResult wobble = RunHost({"plot", sprunde, dir / "p.svg", "--preset", "wobble"});
  EXPECT_EQ(wobble.err, "yorl-host: unknown named setting \"wobble\"; Yorl-Sprunde has \"defaults\", \"slap\", "
                        "\"flutter\" and \"slow\"\n");
  // Every machine names its own, under the name its descriptor and its table share.
  for (const std::string& plugin : machines) {
    auto library = OpenPlugin(plugin);
    ASSERT_NE(library, nullptr);
    const auto presets = host::NamedSettingsFor(library->descriptor());
    ASSERT_FALSE(presets.empty()) << plugin;
    std::string known = std::string(library->descriptor().name) + " has ";
    for (std::size_t i = 0; i < presets.size(); ++i) {
      if (i > 0) known += i + 1 == presets.size() ? " and " : ", ";
      known += std::string("\"") + presets[i].name + "\"";
    }
    HostResult r = RunHost({"plot", plugin, dir / "p.svg", "--preset", "wobble"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "yorl-host: unknown named setting \"wobble\"; " + known + "\n");
  }
  // Case aside, a name is taken when only one matches.
  EXPECT_EQ(RunHost({"plot", sprunde, dir / "p.svg", "--preset", "SLAP"}).status, 0);
}

TEST_F(RealMachineTest, PlotShowsTheFiltersStartingCurve) {
  HostResult r = RunHost({"plot", tavrin, dir / "tavrin.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The starting coefficients put a pole next to the Nyquist frequency.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(magnitude peak \+9[0-9]\.[0-9] dB near 2[12][0-9]{3} Hz)")))
      << r.out;
}
#endif

}  // namespace
}  // namespace yorl::test

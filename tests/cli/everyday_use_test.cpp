// yorl-host as someone who knows SoX uses it: pipes, machines by name, loudness and tails said on
// one line, outputs that are what their names say, the quantities beside the machine's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/cli/host_runner.h"

namespace yorl::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A shell pipeline's exit status, its standard input empty unless the pipeline gives one.
// Paths are quoted with double quotes (Q), so the whole goes to bash in single quotes.
int Shell(const std::string& command) {
  return std::system(("bash -o pipefail -c '" + command + "' </dev/null").c_str());
}
std::string Q(const std::string& path) { return "\"" + path + "\""; }

class EverydayUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stereo file as SoX makes it: a second of two tones, then half a second of silence.
    ASSERT_EQ(Shell("sox -n -r 44100 -b 16 -c 2 " + Q(dir / "tone.wav") + " synth 1 sine 440 sine 660 gain -20 pad 0 0.5"), 0);
  }
  Scratch dir;
  const std::string host = YORL_HOST_PATH;
  const std::string sprunde = DeliverablePath("Yorl Sprunde");
  const std::string tavrin = DeliverablePath("Yorl Tavrin");
  // The plug-ins to try each case with: the .so, and its DLL where the Windows build made one.
  std::vector<std::string> Sprundes() const {
    std::vector<std::string> plugins = {sprunde};
    const std::string dll = std::string(YORL_DIST_DIR "/../win32/Yorl Sprunde.dll");
    if (std::filesystem::exists(dll)) plugins.push_back(dll);
    return plugins;
  }
};

// SoX into yorl-host into SoX gives the bits of a render from file to file; each command's "-"
// writes exactly the bytes its file would hold, the summary going to the standard error.
TEST_F(EverydayUseTest, PipesGiveTheBytesOfFiles) {
  for (const std::string& plugin : Sprundes()) {
    SCOPED_TRACE(plugin);
    const std::string render = Q(host) + " render " + Q(plugin);
    // 16-bit PCM throughout, which SoX passes on bit for bit (its float path keeps 25 bits).
    const std::string options = " --preset slow --tail 1";
    HostResult file = RunHost({"render", plugin, dir / "tone.wav", dir / "file.wav", "--preset", "slow", "--tail", "1"});
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(Shell("sox " + Q(dir / "tone.wav") + " -t wav - | " + render + " - -" + options + " 2>" +
                    Q(dir / "summary.txt") + " | sox -t wav - " + Q(dir / "sox.wav")),
              0);
    EXPECT_EQ(ReadSound(dir / "sox.wav").samples, ReadSound(dir / "file.wav").samples);
    EXPECT_PRED2(Contains, ReadWholeFile(dir / "summary.txt"), "rendered to the standard output: 2 channels");
    ASSERT_EQ(Shell("cat " + Q(dir / "tone.wav") + " | " + render + " - -" + options + " >" + Q(dir / "piped.wav") +
                    " 2>/dev/null"),
              0);
    EXPECT_TRUE(ReadWholeFile(dir / "piped.wav") == ReadWholeFile(dir / "file.wav"));
  }
  // FLAC in: the standard output is still a WAV, unless --type says otherwise.
  ASSERT_EQ(Shell("sox " + Q(dir / "tone.wav") + " " + Q(dir / "tone.flac")), 0);
  HostResult wav = RunHost({"render", sprunde, dir / "tone.flac", "-"});
  ASSERT_EQ(wav.status, 0) << wav.err;
  EXPECT_EQ(wav.out.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.out.substr(8, 4), "WAVE");
  HostResult flac = RunHost({"render", sprunde, dir / "tone.wav", "-", "--type", "flac"});
  EXPECT_EQ(flac.out.substr(0, 4), "fLaC");

  struct Case {
    std::vector<std::string> toFile, toPipe;
    std::string file;
  };
  const Case cases[] = {
      {{"synth", "sweep", dir / "s.wav"}, {"synth", "sweep", "-"}, dir / "s.wav"},
      {{"plot", tavrin, dir / "p.svg", "--preset", "low-pass"}, {"plot", tavrin, "-", "--preset", "low-pass"},
       dir / "p.svg"},
  };
  for (const Case& c : cases) {
    HostResult file = RunHost(c.toFile), pipe = RunHost(c.toPipe);
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_TRUE(pipe.out == ReadWholeFile(c.file)) << c.toPipe[0];
    EXPECT_PRED2(Contains, pipe.err, "to the standard output");
  }
  EXPECT_NE(Shell(Q(host) + " render " + Q(sprunde) + " - " + Q(dir / "o.wav") + " 2>" + Q(dir / "err.txt")), 0);
  EXPECT_EQ(ReadWholeFile(dir / "err.txt"), "yorl-host: \"-\" is empty, not a sound file\n");
}

// A render from pipe to pipe flows: the output comes while the input is still going in, and
// nothing of the sound is held, neither in a file (none may grow past 16 MB) nor in memory
// (a minute's peak resident size is a second's); its bytes are still those of a file's render.
TEST_F(EverydayUseTest, PipesFlowBothWaysHoldingNothingOfTheSound) {
  // Float stereo, 8 bytes a frame: a second and a minute.
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -e floating-point -b 32 " + Q(dir / "short.wav") + " synth 1 sine 440 sine 661 gain -20"), 0);
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -e floating-point -b 32 " + Q(dir / "long.wav") + " synth 60 sine 440 sine 661 gain -20"), 0);
  const std::string shortInput = ReadWholeFile(dir / "short.wav"), longInput = ReadWholeFile(dir / "long.wav");
  // Room for the bridge's channel and wine's own files, not for the sound of the minute (21 MB).
  constexpr rlim_t limit = 16 << 20;
  for (const std::string& plugin : Sprundes()) {
    SCOPED_TRACE(plugin);
    const std::vector<std::string> render = {"render", plugin, "-", "-", "--preset", "slap"};
    HostResult file = RunHost({"render", plugin, dir / "long.wav", dir / "long-out.wav", "--preset", "slap"});
    ASSERT_EQ(file.status, 0) << file.err;
    PipedRun brief = RunHostPiped(render, shortInput, shortInput.size(), 0, limit);
    ASSERT_EQ(brief.status, 0) << brief.err;
    // Half the minute in, then the rest once a megabyte has come out.
    PipedRun minute = RunHostPiped(render, longInput, longInput.size() / 2, 1 << 20, limit);
    ASSERT_EQ(minute.status, 0) << minute.err;
    EXPECT_TRUE(minute.flowedEarly) << "no output came before the input had all gone in";
    EXPECT_TRUE(minute.out == ReadWholeFile(dir / "long-out.wav"));
    // 21 MB each way; the bridge's process, if any, is in both.
    EXPECT_LT(minute.peakKb, brief.peakKb + 8 * 1024) << "a second's peak " << brief.peakKb << " kB";
  }
}

// What must be whole before it is read or written (FLAC from a pipe, FLAC to one) is kept in a
// file in TMPDIR, and a full disk there says so in one line; endless bytes of no format are
// refused at once, not kept.
TEST_F(EverydayUseTest, WhatMustBeWholeIsKeptInTmpdirAndAFullOneIsSaid) {
  ASSERT_EQ(Shell("sox " + Q(dir / "tone.wav") + " " + Q(dir / "tone.flac")), 0);
  const std::string host = Q(this->host) + " render " + Q(sprunde);
  struct Case {
    std::string pipeline;
    std::string err;
  };
  const std::string tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  const Case cases[] = {
      {"cat " + Q(dir / "tone.flac") + " | " + host + " - " + Q(dir / "o.wav"),
       "yorl-host: cannot keep IN \"-\" in a temporary file in \"" + tmp + "\": File too large\n"},
      {host + " " + Q(dir / "tone.wav") + " - --type flac",
       "yorl-host: cannot keep \"-\" in a temporary file in \"" + tmp + "\": File too large\n"},
      {"head -c 1000000000 /dev/zero | " + host + " - -",
       "yorl-host: \"-\" is not a sound file that yorl-host can read (Format not recognised)\n"},
  };
  for (const Case& c : cases) {
    // bash's ulimit -f counts kilobytes: a temporary file cannot hold the sound.
    EXPECT_EQ(Shell("ulimit -f 16; export TMPDIR=" + Q(tmp) + "; " + c.pipeline + " >/dev/null 2>" + Q(dir / "err.txt")), 1 << 8)
        << c.pipeline;
    EXPECT_EQ(ReadWholeFile(dir / "err.txt"), c.err) << c.pipeline;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  // With room, the same FLAC in and out of pipes gives the bytes of files.
  HostResult file = RunHost({"render", sprunde, dir / "tone.flac", dir / "o.flac"});
  ASSERT_EQ(file.status, 0) << file.err;
  ASSERT_EQ(Shell("cat " + Q(dir / "tone.flac") + " | " + host + " - - --type flac >" + Q(dir / "piped.flac") + " 2>/dev/null"), 0);
  EXPECT_TRUE(ReadWholeFile(dir / "piped.flac") == ReadWholeFile(dir / "o.flac"));
}

// A render, or a synth, into a pipe that its reader has closed (| head) ends by SIGPIPE, as a
// program in a pipeline does, with not a word, whichever path the sound takes.
TEST_F(EverydayUseTest, AClosedOutputPipeEndsTheCommandBySigpipe) {
  // Drums, whose FLAC too is more than a pipe holds.
  ASSERT_EQ(RunHost({"synth", "drums", dir / "drums.wav"}).status, 0);
  const std::string drums = Q(dir / "drums.wav");
  std::vector<std::string> commands = {Q(host) + " synth drums -"};
  for (const std::string& plugin : Sprundes()) {
    const std::string render = Q(host) + " render " + Q(plugin);
    commands.push_back(render + " " + drums + " - --preset slap");
    commands.push_back("cat " + drums + " | " + render + " - - --preset slap");
    commands.push_back(render + " " + drums + " - --preset slap --type flac");
  }
  for (const std::string& command : commands) {
    // The exit status of yorl-host itself, the last but one of the pipeline.
    EXPECT_EQ(Shell(command + " 2>" + Q(dir / "err.txt") + " | head -c 10 >/dev/null; exit ${PIPESTATUS[-2]}"), 141 << 8)
        << command;
    EXPECT_EQ(ReadWholeFile(dir / "err.txt"), "") << command;
  }
}

TEST_F(EverydayUseTest, OutputsAreWhatTheirNamesSay) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string start;  // of the file written, or of the error
  };
  const Case cases[] = {
      {{"plot", tavrin, dir / "x.png"}, 0, "\x89PNG\r\n"},
      {{"plot", tavrin, dir / "x.SVG"}, 0, "<?xml"},
      {{"plot", tavrin, dir / "x.pdf"}, 2, "yorl-host: plot writes OUT.svg, OUT.png or -"},
      {{"render", sprunde, dir / "tone.wav", dir / "o.xyz"}, 2,
       "yorl-host: OUT \"" + dir / "o.xyz" + "\" has an extension that names no format yorl-host writes; give one of "
       ".wav, .flac, .aiff, .ogg, .opus and .mp3, or --format"},
      {{"render", sprunde, dir / "tone.wav", dir / "o.xyz", "--format", "wav"}, 0, "RIFF"},
      {{"synth", "drums", dir / "d.snd"}, 2, "yorl-host: OUT"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments[2] << ": " << r.err;
    const std::string written = c.status == 0 ? ReadWholeFile(c.arguments[c.arguments[0] == "plot" ? 2 : 3]) : r.err;
    EXPECT_EQ(written.substr(0, c.start.size()), c.start) << c.arguments.back();
  }
  // The PNG is librsvg's drawing of the SVG: its size is the picture's.
  const std::string png = ReadWholeFile(dir / "x.png");
  ASSERT_GE(png.size(), 24u);
  auto big = [&](std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(png[at]) << 24 | static_cast<unsigned char>(png[at + 1]) << 16 |
                                 static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]));
  };
  const std::string svg = ReadWholeFile(dir / "x.SVG");
  std::smatch size;
  ASSERT_TRUE(std::regex_search(svg, size, std::regex(R"re(width="(\d+)" height="(\d+)")re")));
  EXPECT_EQ(big(16), std::stoul(size[1])) << "width";
  EXPECT_EQ(big(20), std::stoul(size[2])) << "height";
}

// --rate: the machines play at IN's rate, libsoxr's very high quality takes their output to OUT's,
// as close to SoX's own "rate -v" as its 32-bit floats allow; so Opus can be had from 44.1 kHz.
TEST_F(EverydayUseTest, RateResamplesAfterTheMachines) {
  HostResult native = RunHost({"render", sprunde, dir / "tone.wav", dir / "n.wav", "--encoding", "float", "--tail", "0"});
  HostResult same = RunHost({"render", sprunde, dir / "tone.wav", dir / "same.wav", "--encoding", "float", "--tail", "0",
                             "--rate", "44100"});
  HostResult up = RunHost({"render", sprunde, dir / "tone.wav", dir / "up.wav", "--encoding", "float", "--tail", "0",
                           "--rate", "48000"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_PRED2(Contains, up.err, "2 channels at 48000 Hz (from the machines' 44100 Hz by libsoxr), 1.50 s");
  EXPECT_PRED2(Contains, up.err, "5512 samples per tick");  // the machines' own rate
  EXPECT_TRUE(ReadWholeFile(dir / "same.wav") == ReadWholeFile(dir / "n.wav"));
  ASSERT_EQ(Shell("sox " + Q(dir / "n.wav") + " -r 48000 " + Q(dir / "sox.wav") + " rate -v 2>/dev/null"), 0);
  const Sound ours = ReadSound(dir / "up.wav"), theirs = ReadSound(dir / "sox.wav");
  ASSERT_EQ(ours.info.samplerate, 48000);
  ASSERT_EQ(ours.samples.size(), theirs.samples.size());
  float worst = 0;
  for (std::size_t i = 0; i < ours.samples.size(); ++i) worst = std::fmax(worst, std::fabs(ours.samples[i] - theirs.samples[i]));
  EXPECT_LT(worst, 2e-5f);
  HostResult opus = RunHost({"render", sprunde, dir / "tone.wav", dir / "o.opus", "--rate", "48000", "--tail", "0"});
  EXPECT_EQ(opus.status, 0) << opus.err;
  EXPECT_EQ(ReadSound(dir / "o.opus").info.samplerate, 48000);
}

// The slow setting's echo train outlasts a short file: without --tail, one line says so; with
// --tail auto, the render goes on until a second (longer than the delay) has stayed below -120 dBFS.
TEST_F(EverydayUseTest, TailAutoPlaysUntilTheEchoesHaveDiedAway) {
  HostResult cut = RunHost({"render", sprunde, dir / "tone.wav", dir / "cut.wav", "--preset", "slow"});
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_PRED2(Contains, cut.err, "the machine still sounds at the end");
  EXPECT_PRED2(Contains, cut.err, "--tail auto");
  HostResult zero = RunHost({"render", sprunde, dir / "tone.wav", dir / "zero.wav", "--preset", "slow", "--tail", "0"});
  EXPECT_EQ(Warnings(zero), "");
  EXPECT_EQ(ReadWholeFile(dir / "zero.wav"), ReadWholeFile(dir / "cut.wav")) << "the default is still no tail";

  HostResult full = RunHost({"render", sprunde, dir / "tone.wav", dir / "auto.wav", "--preset", "slow", "--tail", "auto",
                             "--encoding", "float"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_FALSE(Contains(full.err, "still sounds"));
  const Sound out = ReadSound(dir / "auto.wav");
  const std::size_t frames = out.samples.size() / 2, inputFrames = 66150;
  EXPECT_GT(frames, inputFrames + 44100);
  EXPECT_LT(frames, inputFrames + 60 * 44100);
  // The last second is quiet, the sample before it is not.
  float lastSecond = 0, before = 0;
  for (std::size_t i = 2 * (frames - 44100); i < out.samples.size(); ++i) lastSecond = std::fmax(lastSecond, std::fabs(out.samples[i]));
  for (std::size_t i = 2 * (frames - 44101); i < 2 * (frames - 44100); ++i) before = std::fmax(before, std::fabs(out.samples[i]));
  EXPECT_LT(lastSecond, 1e-6f);
  EXPECT_GE(before, 1e-6f);
  // The same render with the tail as a number of seconds gives the same samples as far as both go.
  const double seconds = static_cast<double>(frames - inputFrames) / 44100 + 0.5;
  HostResult fixed = RunHost({"render", sprunde, dir / "tone.wav", dir / "fixed.wav", "--preset", "slow", "--tail",
                              std::to_string(seconds), "--encoding", "float"});
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  std::vector<float> longer = ReadSound(dir / "fixed.wav").samples;
  ASSERT_GE(longer.size(), out.samples.size());
  longer.resize(out.samples.size());
  EXPECT_EQ(longer, out.samples);
}

TEST_F(EverydayUseTest, LoudnessIsSaidOnOneLine) {
  // The filter's starting state gains +96.3 dB at half the rate: said before the render.
  HostResult start = RunHost({"render", tavrin, dir / "tone.wav", dir / "loud.wav", "--encoding", "float", "--tail", "0"});
  ASSERT_EQ(start.status, 0) << start.err;
  EXPECT_TRUE(std::regex_search(start.err, std::regex(R"(yorl-host: note: Yorl Tavrin plays from its starting state, )"
                                                      R"(which gains up to \+[0-9.]+ dB near [0-9]+ Hz; --preset defaults)")))
      << start.err;
  HostResult chosen = RunHost({"render", tavrin, dir / "tone.wav", dir / "soft.wav", "--preset", "low-pass", "--tail", "0"});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(Warnings(chosen), "");
  // A float output above full scale is said with its peak, as the clipping of PCM is.
  ASSERT_EQ(Shell("sox -n -r 44100 -b 16 " + Q(dir / "full.wav") + " synth 1 square 100 gain -3"), 0);
  HostResult hot = RunHost({"render", sprunde, dir / "full.wav", dir / "hot.wav", "--set", "Attenuation=75%", "--encoding",
                            "float", "--tail", "0"});
  ASSERT_EQ(hot.status, 0) << hot.err;
  EXPECT_TRUE(std::regex_search(hot.err, std::regex(R"(yorl-host: warning: the output peaks at \+[0-9.]+ dBFS, above full scale)")))
      << hot.err;
  HostResult clipped = RunHost({"render", sprunde, dir / "full.wav", dir / "hot16.wav", "--set", "Attenuation=75%", "--tail", "0"});
  EXPECT_PRED2(Contains, clipped.err, "is clipped in WAV, 16-bit PCM");
}

TEST_F(EverydayUseTest, MachinesByNameAndNamesLooselyMatched) {
  // A folder of YORL_MACHINES_PATH comes first.
  std::filesystem::create_directory(dir / "machines");
  std::filesystem::copy_file(sprunde, dir / "machines/Yorl Sprunde.so");
  setenv("YORL_MACHINES_PATH", (dir / "machines").c_str(), 1);
  HostResult list = RunHost({"list"});
  unsetenv("YORL_MACHINES_PATH");
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(std::regex_search(list.out, std::regex("^id +name +kind +file\n")));
  EXPECT_TRUE(std::regex_search(list.out, std::regex("\nsprunde +Yorl Sprunde +native +" + dir / "machines/Yorl Sprunde.so\n")))
      << list.out;
  EXPECT_TRUE(std::regex_search(list.out, std::regex("\ntavrin +Yorl Tavrin +native +")));

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string part;  // of the output, or of the error
  };
  const Case cases[] = {
      {{"info", "sprunde"}, 0, "Yorl-Sprunde (short name \"Sprunde\")"},
      {{"info", "Yorl Sprunde"}, 0, "Yorl-Sprunde"},
      {{"info", "TAVRIN"}, 0, "Yorl Tavrin (short name"},
      {{"info", "yorl_tavrin.so"}, 0, "Yorl Tavrin (short name"},
      {{"info", "sprnde"}, 1, "sprunde, tavrin; did you mean \"sprunde\"?"},
      {{"rendr"}, 2, "unknown command \"rendr\"; did you mean \"render\"?"},
      {{"help", "plto"}, 2, "did you mean \"plot\"?"},
      {{"render", "sprunde", dir / "tone.wav", dir / "o.wav", "--preset", "SLOW", "--tail", "0"}, 0, "16384"},
      {{"render", "sprunde", dir / "tone.wav", dir / "o.wav", "--preset", "slwo"}, 2, "did you mean \"slow\"?"},
      {{"render", "sprunde", dir / "tone.wav", dir / "o.wav", "--set", "delta_t=2048", "--tail", "0"}, 0, "2048"},
      {{"validate", "sprunde", "--check", "block-sizes"}, 0, "passes the check"},
      {{"validate", "sprunde", "--check", "blok sizes"}, 2, "did you mean \"block sizes\"?"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments[0] << " " << c.arguments.back() << ": " << r.err;
    EXPECT_PRED2(Contains, c.status == 0 ? r.out + r.err : r.err, c.part);
  }
}

// The file that info opened, from its "plug-in" line.
std::string OpenedFile(const HostResult& info) {
  std::smatch found;
  return std::regex_search(info.out, found, std::regex("\n  plug-in +([^\n]*)\n")) ? found[1].str() : "";
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Files of one id and kind: listed once, the others said; the id takes the file named exactly it,
// the earlier folder first, and every file stays reachable by its own name.
TEST_F(EverydayUseTest, OneIdIsOneMachineAndTheShadowedAreSaid) {
  const std::string a = dir / "a", b = dir / "b";
  std::filesystem::create_directory(a);
  std::filesystem::create_directory(b);
  for (const std::string& file : {a + "/Yorl Sprunde.so", a + "/sprunde.so", a + "/yorl-sprunde.so", b + "/sprunde.so",
                                  b + "/Yorl Sprunde.so"}) {
    std::filesystem::copy_file(sprunde, file);
  }
  std::filesystem::copy_file(sprunde, b + "/yorl-sprunde.dll");  // a .so named as a DLL
  setenv("YORL_MACHINES_PATH", (a + ":" + b).c_str(), 1);
  HostResult list = RunHost({"list"});
  struct Case {
    std::string word, opened;
  };
  const Case cases[] = {
      {"sprunde", a + "/sprunde.so"},
      {"SPRUNDE", a + "/sprunde.so"},
      {"Yorl Sprunde", a + "/Yorl Sprunde.so"},
      {"yorl-sprunde.so", a + "/yorl-sprunde.so"},
      {"yorl_sprunde", a + "/sprunde.so"},  // no file of that name: the id's
  };
  std::vector<HostResult> infos;
  for (const Case& c : cases) infos.push_back(RunHost({"info", c.word}));
  unsetenv("YORL_MACHINES_PATH");

  ASSERT_EQ(list.status, 0) << list.err;
  std::size_t sprundeLines = 0;
  for (std::size_t at = list.out.find("\nsprunde "); at != std::string::npos; at = list.out.find("\nsprunde ", at + 1)) {
    ++sprundeLines;
  }
  EXPECT_EQ(sprundeLines, 1u) << list.out;
  EXPECT_TRUE(std::regex_search(list.out, std::regex("\nsprunde +sprunde +native +" + a + "/sprunde.so\n"))) << list.out;
  for (const std::string& shadowed : {a + "/Yorl Sprunde.so", a + "/yorl-sprunde.so", b + "/sprunde.so",
                                      b + "/Yorl Sprunde.so", sprunde}) {
    EXPECT_PRED2(Contains, list.out, "\n  " + shadowed + "  (by " + a + "/sprunde.so)\n");
  }
  EXPECT_PRED2(Contains, list.out, "\n1 file named like a plug-in skipped (--all shows why)\n");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(infos[i].status, 0) << cases[i].word << ": " << infos[i].err;
    EXPECT_EQ(OpenedFile(infos[i]), cases[i].opened) << cases[i].word;
  }
}

// A bare word is a machine's id or name before it is a file here; a path is written as one.
TEST_F(EverydayUseTest, ABareWordIsAMachineBeforeAFileHere) {
  const std::string here = dir / "here";
  std::filesystem::create_directory(here);
  WriteBytes(here + "/sprunde", "");
  std::filesystem::create_directory(here + "/tavrin");
  WriteBytes(here + "/Yorl Tavrin.so", "not a plug-in");
  std::filesystem::copy_file(tavrin, here + "/mine.so");
  struct Case {
    std::string word;
    int status;
    std::string opened;  // or a part of the error
  };
  const Case cases[] = {
      {"sprunde", 0, sprunde},
      {"tavrin", 0, tavrin},
      {"Yorl Tavrin.so", 0, tavrin},
      {"./sprunde", 1, "\"./sprunde\" is not a shared library"},
      {"./tavrin", 1, "it is a folder"},
      {"./Yorl Tavrin.so", 1, "is not a shared library"},
      {"mine.so", 0, "./mine.so"},  // no machine of that name: the file here
      {"mine", 1, "no plug-in file and no installed machine is called \"mine\""},
  };
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(here);
  std::vector<HostResult> infos;
  for (const Case& c : cases) infos.push_back(RunHost({"info", c.word}));
  std::filesystem::current_path(before);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(infos[i].status, c.status) << c.word << ": " << infos[i].err;
    if (c.status == 0) {
      EXPECT_EQ(OpenedFile(infos[i]), c.opened) << c.word;
    } else {
      EXPECT_PRED2(Contains, infos[i].err, c.opened) << c.word;
    }
  }
  // Passing over a file here is said.
  EXPECT_PRED2(Contains, infos[0].err, "yorl-host: note: \"sprunde\" is the installed machine \"" + sprunde +
                                           "\"; ./sprunde names the file here");
  EXPECT_EQ(infos[6].err, "");
}

// list shows what its header says is a plug-in; --all says what it skipped and why. A file that is
// none does not take its id from a real machine in a later folder.
TEST_F(EverydayUseTest, ListShowsOnlyPlugInsAndAllSaysWhatItSkipped) {
  const std::string a = dir / "a";
  std::filesystem::create_directory(a);
  std::string elf32(52, '\0');  // a 32-bit x86 ELF header
  elf32.replace(0, 7, "\x7f" "ELF\x01\x01\x01");
  elf32[18] = 3;  // EM_386
  std::string pe64(64, '\0');  // an x64 DLL's DOS and PE headers
  pe64.replace(0, 2, "MZ");
  pe64[0x3c] = 64;
  pe64 += std::string("PE\0\0\x64\x86", 6) + std::string(16, '\0') + std::string("\x00\x20", 2);
  struct Case {
    std::string file, bytes, why;
  };
  const Case cases[] = {
      {"sprunde.so", "", "is not a shared library"},
      {"garbage.so", "\x01\x02 random bytes, not a header", "is not a shared library"},
      {"garbage.dll", "MZ", "is not a PE file (its DOS header is cut short)"},
      {"old.so", elf32, "is built for 32-bit x86"},
      {"x64.dll", pe64, "is a Windows DLL for 64-bit x86"},
      {"tavrin.dll", ReadWholeFile(tavrin), "is not a Windows DLL"},
  };
  for (const Case& c : cases) WriteBytes(a + "/" + c.file, c.bytes);
  setenv("YORL_MACHINES_PATH", a.c_str(), 1);
  HostResult list = RunHost({"list"}), all = RunHost({"list", "--all"}), info = RunHost({"info", "sprunde"});
  unsetenv("YORL_MACHINES_PATH");
  ASSERT_EQ(list.status, 0) << list.err;
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_FALSE(Contains(list.out, a)) << list.out;
  EXPECT_PRED2(Contains, list.out, "\n6 files named like a plug-in skipped (--all shows why)\n");
  EXPECT_TRUE(std::regex_search(list.out, std::regex("\nsprunde +Yorl Sprunde +native +" + sprunde + "\n"))) << list.out;
  for (const Case& c : cases) EXPECT_PRED2(Contains, all.out, "\n  \"" + a + "/" + c.file + "\" " + c.why);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(OpenedFile(info), sprunde);
}

// One rule for the exit status: what the command line says that cannot be done (a malformed line,
// an unknown or out-of-range value, an output its format cannot take) is 2, found before anything
// plays; a run that fails (a file or plug-in that cannot be used) is 1. Each refusal in one line.
TEST_F(EverydayUseTest, TheCommandLinesMistakesExitTwoAndTheRunsFailuresOne) {
  const std::string in = dir / "tone.wav", out = dir / "o.wav";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string part;
  };
  const Case cases[] = {
      {{"render", "sprunde", in, out, "--set", "Attenuation=200"}, 2, "value 200 for \"Attenuation\" is outside its range 0..192"},
      {{"render", "sprunde", in, out, "--set", "Delta T=2.5s"}, 2, "is beyond its range, 0.0000 s to 2.0000 s"},
      {{"render", "sprunde", in, out, "--preset", "slapp"}, 2, "did you mean \"slap\"?"},
      {{"render", "sprunde", in, out, "--bpm", "0"}, 2, "--bpm needs a number from 1 to 10000"},
      {{"info", "sprunde", "--set", "Attenuation=half"}, 2, "no value of \"Attenuation\" shows \"half\""},
      {{"render", "tavrin", in, out, "--set", "a1=0"}, 2, "unknown parameter \"a1\"; Yorl Tavrin has \"b0\", \"a1 % 1+a2\", "
                                                        "\"b1\", \"a2\", \"b2\"; did you mean \"a1 % 1+a2\"?"},
      {{"render", "sprunde", in, dir / "o.opus"}, 2, "at 44100 Hz: Opus only supports sample rates of 8000, 12000, 16000, "
                                                    "24000, and 48000; try --rate 48000"},
      {{"render", "sprunde", in, dir / "o.flac", "--rate", "768000"}, 2, "flac does not support this sample rate"},
      {{"synth", "drums", dir / "o.opus", "--rate", "44100"}, 2, "try --rate 48000"},
      {{"render", "sprunde", in, in}, 2, "is the same file as IN"},
      {{"render", "sprunde", in, out, "extra"}, 2, "is no folder; more than one IN renders into a folder"},
      {{"render", "sprunde", in, out, "--prest", "slap"}, 2, "did you mean \"--preset\"?"},
      {{"render", "sprunde", dir / "absent.wav", out}, 1, "cannot open IN"},
      {{"render", "sprunde", in, dir / "nowhere/o.wav"}, 1, "does not exist"},
      {{"info", dir / "absent.so"}, 1, "No such file or directory"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments.back() << ": " << r.err;
    EXPECT_PRED2(Contains, c.status == 0 ? r.out + r.err : r.err, c.part) << c.arguments.back();
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Nothing was written for any of them, and the input is whole.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"tone.wav"});
}

// synth's help says what it writes: which signal is stereo and which is mono, and the format.
TEST_F(EverydayUseTest, SynthSaysWhatItWrites) {
  HostResult help = RunHost({"synth", "--help"});
  EXPECT_PRED2(Contains, help.out, "drums, 6.5 s in stereo");
  EXPECT_PRED2(Contains, help.out, "sweep, 6.5 s in mono");
  for (const auto& [kind, channels] : {std::pair{"drums", 2}, std::pair{"sweep", 1}}) {
    ASSERT_EQ(RunHost({"synth", kind, dir / "s.wav"}).status, 0);
    const Sound s = ReadSound(dir / "s.wav");
    EXPECT_EQ(s.info.channels, channels) << kind;
    EXPECT_EQ(s.info.frames, 286650) << kind;  // 6.5 s
    EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << kind;
  }
}

TEST_F(EverydayUseTest, PlotTitlesGiveTheQuantities) {
  HostResult r = RunHost({"plot", "sprunde", dir / "p.svg", "--preset", "defaults"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_PRED2(Contains, ReadWholeFile(dir / "p.svg"),
               ">Delta T = 1.0 ticks (125.0 ms = 5512 samples),  Attenuation = 50.0% (-6.0 dB)</text>");
}

// A DLL's first command in a new wine prefix says that it prepares wine; the next one does not.
TEST_F(EverydayUseTest, ANewWinePrefixIsSaidOnce) {
  const std::vector<std::string> plugins = Sprundes();
  if (plugins.size() < 2) GTEST_SKIP() << "no DLL built";
  const std::string prefix = dir / "wine prefix";
  setenv("WINEPREFIX", prefix.c_str(), 1);
  HostResult first = RunHost({"info", plugins[1]});
  HostResult second = RunHost({"info", plugins[1]});
  unsetenv("WINEPREFIX");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_PRED2(Contains, first.err, "yorl-host: preparing wine in " + prefix + " for DLLs, once for a new prefix");
  EXPECT_FALSE(Contains(second.err, "preparing wine")) << second.err;
  EXPECT_EQ(first.out, second.out);
}

TEST_F(EverydayUseTest, InfoShowsTheQuantitiesAtASetting) {
  HostResult r = RunHost({"info", "sprunde", "--preset", "slow", "--set", "Attenuation=-6dB"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(at default +at setting +description)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Attenuation .* 50\.0% +50\.0% +Attenuation a chaque rebond)"))) << r.out;
  EXPECT_PRED2(Contains, r.out, "Attenuation -6dB -> 128 (-6.0 dB)");
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Delta T +16384 +4\.0 ticks = 500\.0 ms = 22050 samples +delaySamples = trunc)")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Attenuation +128 +50\.0% = -6\.0 dB +gain = v / 256)"))) << r.out;
  HostResult plain = RunHost({"info", "sprunde", "--tick-samples", "2756"});
  EXPECT_PRED2(Contains, plain.out, "quantities at the defaults (at 44100 Hz):");
  EXPECT_TRUE(std::regex_search(plain.out, std::regex(R"(Delta T +4096 +2\.0 ticks = 125\.0 ms = 5512 samples)"))) << plain.out;
  HostResult filter = RunHost({"info", "tavrin"});
  EXPECT_TRUE(std::regex_search(filter.out, std::regex(R"(b0 +49152 +1\.0001 \(b0 = 1\.000061035\) +b0 = \(v - 32767\) / 16384)")))
      << filter.out;
}

}  // namespace
}  // namespace yorl::test

// yorl-host on the Win32 DLLs, behind the bridge under wine: the same output as through the native
// twins, validation of any DLL with one clear line for each fault, and the errors of a DLL or a
// wine that cannot be used.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <thread>

#include "host/core/bridge_process.h"
#include "host/core/bridged_plugin.h"
#include "host/core/plugin_host.h"
#include "tests/cli/host_runner.h"
#include "tests/cli/validate_faults.h"

namespace yorl::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Dll(const std::string& name) { return std::string(YORL_WIN32_DIST_DIR "/") + name + ".dll"; }
std::string FixtureDll(const std::string& name) { return std::string(YORL_WIN32_TEST_PLUGIN_DIR "/") + name + ".dll"; }

// Everything but the line that names the plug-in's file.
std::string WithoutPathLine(const std::string& text) {
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  plug-in     ", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// The standard output with the file names of the two plug-ins made the same.
std::string Unnamed(std::string text, const std::string& path) {
  for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "PLUGIN");
  return text;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(YORL_WIN32_DIST_DIR "/yorl-bridge.exe", R_OK) != 0 || access(Dll("Yorl Tavrin").c_str(), R_OK) != 0 ||
        access(FixtureDll("test-gain").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "the win32 preset has not been built yet (dist/win32, build/win32/test-plugins)";
    }
    // A wineserver that outlives each run by 30 s, so that no run starts as the last one's server
    // ends (Debian's ends at once, and a program that finds it going ends with status 1).
    if (std::system("wineserver -p30 2>/dev/null") == -1) GTEST_SKIP() << "cannot run a shell";
  }
  Scratch dir;
};

// A sound in every channel that both machines react to: clicks, a sweep and noise.
std::vector<float> Signal(std::size_t frames, int channels) {
  std::vector<float> samples(frames * channels);
  uint32_t x = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      x = x * 1664525u + 1013904223u;
      double noise = static_cast<double>(x >> 8) / 16777216.0 - 0.5;
      double sweep = std::sin(1e-6 * (c + 1) * static_cast<double>(i) * static_cast<double>(i));
      samples[i * channels + c] = static_cast<float>(0.3 * sweep + 0.2 * noise + (i % (997 + c) == 0 ? 0.5 : 0.0));
    }
  }
  return samples;
}

TEST_F(BridgeTest, InfoRenderAndPlotGiveTheNativeTwinsBytes) {
  WriteSound(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, Signal(30000, 1));
  WriteSound(dir / "stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 48000, Signal(40000, 2));
  WriteSound(dir / "five.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 5, 22050, Signal(12000, 5));
  struct Machine {
    std::string name;
    std::vector<std::string> settings;
  };
  const Machine machines[] = {
      {"Yorl Tavrin", {"--set", "b0=32819", "--set", "a1 % 1+a2=211", "--set", "a2=64616"}},
      {"Yorl Sprunde", {"--set", "Delta T=2000", "--set", "Attenuation=75%"}},
  };
  // Every format and encoding, mono and multichannel, with and without settings and a tail.
  struct Render {
    std::string in, out;
    std::vector<std::string> options;
    bool settings;
  };
  const Render renders[] = {
      {"mono.wav", "out.wav", {}, false},
      {"mono.wav", "out.wav", {"--encoding", "float", "--tail", "0.5"}, true},
      {"stereo.flac", "out.flac", {"--tick-samples", "1000"}, true},
      {"stereo.flac", "out.aiff", {"--encoding", "pcm32", "--tail", "0.2"}, true},
      {"five.wav", "out.wav", {"--encoding", "pcm24", "--bpm", "133", "--ticks-per-beat", "6"}, true},
      {"five.wav", "out.flac", {"--format", "flac", "--encoding", "pcm16"}, false},
  };
  // The first DLL command in a new wine prefix says that it prepares wine; the prefix is the
  // build's, shared with tests that run beside this one, so it is made here before any output is compared.
  ASSERT_EQ(RunHost({"info", Dll(machines[0].name)}).status, 0);
  for (const Machine& m : machines) {
    const std::string dll = Dll(m.name), so = DeliverablePath(m.name);
    HostResult dllInfo = RunHost({"info", dll, "--tick-samples", "2756"});
    HostResult soInfo = RunHost({"info", so, "--tick-samples", "2756"});
    ASSERT_EQ(dllInfo.status, 0) << dllInfo.err;
    EXPECT_EQ(WithoutPathLine(dllInfo.out), WithoutPathLine(soInfo.out));
    EXPECT_EQ(dllInfo.err, "");

    for (const Render& r : renders) {
      std::vector<std::string> tail = r.options;
      if (r.settings) tail.insert(tail.end(), m.settings.begin(), m.settings.end());
      std::vector<std::string> throughDll = {"render", dll, dir / r.in, dir / ("dll-" + r.out)};
      std::vector<std::string> throughSo = {"render", so, dir / r.in, dir / ("so-" + r.out)};
      throughDll.insert(throughDll.end(), tail.begin(), tail.end());
      throughSo.insert(throughSo.end(), tail.begin(), tail.end());
      HostResult a = RunHost(throughDll), b = RunHost(throughSo);
      ASSERT_EQ(a.status, 0) << m.name << " " << r.in << " -> " << r.out << ": " << a.err;
      EXPECT_EQ(ReadWholeFile(dir / ("dll-" + r.out)), ReadWholeFile(dir / ("so-" + r.out)))
          << m.name << " " << r.in << " -> " << r.out;
      EXPECT_EQ(Unnamed(a.err, "dll-" + r.out), Unnamed(b.err, "so-" + r.out));
    }

    std::vector<std::string> plotDll = {"plot", dll, dir / "dll.svg"}, plotSo = {"plot", so, dir / "so.svg"};
    plotDll.insert(plotDll.end(), m.settings.begin(), m.settings.end());
    plotSo.insert(plotSo.end(), m.settings.begin(), m.settings.end());
    HostResult a = RunHost(plotDll), b = RunHost(plotSo);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(ReadWholeFile(dir / "dll.svg"), ReadWholeFile(dir / "so.svg")) << m.name;
    EXPECT_EQ(Unnamed(a.err, "dll.svg"), Unnamed(b.err, "so.svg"));
  }
}

TEST_F(BridgeTest, ValidatePassesBothDllsAndAWellBehavedFixture) {
  for (const std::string& dll : {Dll("Yorl Tavrin"), Dll("Yorl Sprunde"), FixtureDll("test-gain")}) {
    HostResult r = RunHost({"validate", dll});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_PRED2(Contains, r.out, "passes all 13 checks.");
    EXPECT_PRED2(Contains, r.out, "  ok    allocations         no allocation in 200 ProcessBlock");
    EXPECT_PRED2(Contains, r.out, "  ok    real-time calls     no call but the pure functions");
    EXPECT_PRED2(Contains, r.out, "  ok    floating point      ");
  }
}

// The faults that the output does not show, in DLLs: the floating-point status read and the import
// table followed in the bridge, a hang and a crash told with their call.
TEST_F(BridgeTest, ValidateFailsEachHiddenFaultOfADllInItsCheckAlone) {
  for (const ValidateFault& fault : validateFaults) {
    ExpectOnlyItsCheckFails(fault, FixtureDll(fault.fixture), fault.dllFinding, dir / (std::string(fault.fixture) + ".json"));
  }
}

// Ticks carried many to a round trip make the calls that Apply and ProcessBlock make one after
// the other: the same samples, results and messages in the same order, where values change, where
// messages stop a run in the middle, and where the ticks outgrow one round trip.
TEST_F(BridgeTest, ARunOfTicksMakesTheCallsOfOneTickAfterAnother) {
  host::BridgeOptions options;
  options.bridgePath = YORL_WIN32_DIST_DIR "/yorl-bridge.exe";
  std::string error;
  auto library = host::OpenBridged(FixtureDll("chatty"), options, &error);
  ASSERT_TRUE(library) << error;
  using Values = std::vector<std::optional<uint32_t>>;
  const Values loud{40000, 3}, quiet{8000, std::nullopt}, none{};
  struct Planned {
    const Values* values;
    int32_t count;
    int32_t mode;
  };
  std::vector<Planned> plan;
  const int32_t counts[] = {1, 7, 0, 64, 14, 5, 1000, 2, 21, 3};
  for (int i = 0; i < 6000; ++i) {
    const Values* values = i % 50 == 0 ? &loud : i % 50 == 25 ? &quiet : &none;
    const int32_t mode = i % 11 == 5 ? ModeOutput : i % 13 == 6 ? ModeInput : i % 17 == 8 ? 0 : ModeInput | ModeOutput;
    plan.push_back({values, counts[i % 10], mode});
  }
  // More samples than one round trip carries.
  for (int i = 0; i < 20; ++i) plan.push_back({i == 10 ? &loud : &none, 60000, ModeInput | ModeOutput});

  std::vector<float> input;
  for (const Planned& p : plan) {
    for (int32_t k = 0; k < p.count; ++k) input.push_back(static_cast<float>(std::sin(0.001 * input.size())));
  }
  // Played as a run, and one call after another; every tenth tick's samples lie apart from the rest.
  auto play = [&](bool asRun, std::vector<bool>& written) {
    std::unique_ptr<host::HostedMachine> machine = library->NewMachine(64);
    EXPECT_TRUE(machine);
    machine->Initialize();
    std::vector<float> samples = input;
    std::vector<std::vector<float>> apart;
    std::vector<host::HostedMachine::Tick> ticks;
    std::size_t at = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      float* where = samples.data() + at;
      if (i % 10 == 9) {
        apart.emplace_back(where, where + plan[i].count);
        where = apart.back().data();
      }
      ticks.push_back({plan[i].values, where, plan[i].count, plan[i].mode, false});
      at += static_cast<std::size_t>(plan[i].count);
    }
    if (asRun) {
      machine->PlayTicks(ticks);
    } else {
      machine->HostedMachine::PlayTicks(ticks);
    }
    // The ticks apart back in their place.
    at = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (i % 10 == 9) std::copy(apart[next].begin(), apart[next].end(), samples.begin() + at), ++next;
      at += static_cast<std::size_t>(plan[i].count);
      written.push_back(ticks[i].written);
    }
    std::vector<std::string> messages = machine->messages();
    return std::make_pair(samples, messages);
  };
  std::vector<bool> writtenAsRun, writtenOneByOne;
  auto [runSamples, runMessages] = play(true, writtenAsRun);
  auto [oneSamples, oneMessages] = play(false, writtenOneByOne);
  ASSERT_EQ(runSamples.size(), oneSamples.size());
  EXPECT_EQ(std::memcmp(runSamples.data(), oneSamples.data(), runSamples.size() * sizeof(float)), 0);
  EXPECT_EQ(writtenAsRun, writtenOneByOne);
  EXPECT_EQ(runMessages, oneMessages);
  // More than the message area of one reply holds.
  EXPECT_GT(runMessages.size(), 2000u);
  EXPECT_EQ(runMessages.front(), "gain 40000");
}

// A text is read up to its terminating zero and no further: one that ends where readable memory
// ends is a good text.
TEST_F(BridgeTest, TextsAtTheEndOfReadableMemoryAreRead) {
  HostResult r = RunHost({"info", FixtureDll("page-end-texts")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_PRED2(Contains, r.out, "Page End Texts") << r.out;
  HostResult v = RunHost({"validate", FixtureDll("page-end-texts")});
  EXPECT_PRED2(Contains, v.out, "  ok    parameter texts") << v.out;
}

TEST_F(BridgeTest, ValidateFailsEachFaultyDllInItsCheckAndGoesOn) {
  struct Case {
    std::string fixture;
    std::string verdict;
    std::string finding;
  };
  const Case cases[] = {
      {"faulty-crash", "Faulty Crash FAILS: parameter texts.",
       "  FAIL  parameter texts     the machine crashed in ParameterText (access violation at 0x"},
      {"faulty-stack", "Faulty Stack FAILS: default operations.",
       "  FAIL  default operations  HostHookC left the stack unbalanced by 4 bytes (it removed fewer arguments than "
       "the host's thiscall convention has the callee remove)"},
      {"null-machine", "Null Machine FAILS: create and destroy, default operations,",
       "  FAIL  create and destroy  CreateMachine gave no machine"},
      {"faulty-long-text", "Faulty Long Text FAILS: parameter texts, random sequences.",
       "  FAIL  parameter texts     index 1 gave a text not ended within the 16 bytes of valueText right after Initialize"},
      {"faulty-allocator", "Faulty Allocator FAILS: allocations.",
       "  FAIL  allocations         ProcessBlock allocates storage: 200 time(s) in 200 calls"},
      {"hostile-changing-descriptor", "Hostile FAILS: descriptor.",
       "  FAIL  descriptor          GetInfo returned another descriptor on its second call"},
      // Worded as every other check words it, not as the allocation probe that could not be disarmed.
      {"hostile-create-garbage", "Hostile FAILS: create and destroy, default operations,",
       "  FAIL  create and destroy  the machine crashed in CreateMachine (access violation at 0x"},
      {"hostile-create-exit", "Hostile FAILS: create and destroy, default operations,",
       "  FAIL  create and destroy  the bridge ended during CreateMachine: it exited with status 4\n"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost({"validate", FixtureDll(c.fixture)});
    EXPECT_EQ(r.status, 1) << c.fixture;
    EXPECT_PRED2(Contains, r.out, c.verdict) << r.out;
    EXPECT_PRED2(Contains, r.out, c.finding) << r.out;
    EXPECT_FALSE(Contains(r.out, "the bridge ended during the allocation probe")) << r.out;
    // The checks after a failing one still run.
    if (c.fixture != "null-machine" && c.fixture != "hostile-changing-descriptor") {
      EXPECT_PRED2(Contains, r.out, "  ok    descriptor") << r.out;
    }
  }
}

TEST_F(BridgeTest, AHangingDllFailsEachCheckWithinTheLimitAndTheReportEnds) {
  auto start = std::chrono::steady_clock::now();
  HostResult r = RunHost({"validate", FixtureDll("faulty-hang"), "--timeout", "6"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 1);
  for (const char* check : {"no-change rule", "process modes", "block sizes", "random sequences", "allocations"}) {
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("  FAIL  ") + check +
                                                    " +the machine did not finish within 6 s, in ")))
        << check << "\n" << r.out;
  }
  EXPECT_PRED2(Contains, r.out, "  ok    parameter texts");
  // The checks hang side by side, so the report costs one limit and wine's start-ups, not five limits.
  EXPECT_LT(seconds, 30.0) << r.out;
}

// A check's limit is the machine's time: it starts once the check's own bridge runs, however long
// wine takes to start it (here a wine that waits 5 s first, against a limit of 3 s).
TEST_F(BridgeTest, ACheckOfADllIsTimedFromWhenItsBridgeRuns) {
  const std::string folder = dir / "slow-wine";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/wine") << "#!/bin/sh\nsleep 5\nexec '" + host::FindWine() + "' \"$@\"\n";
  std::filesystem::permissions(folder + "/wine", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (folder + ":" + path).c_str(), 1);
  HostResult r = RunHost({"validate", FixtureDll("test-gain"), "--timeout", "3", "--check", "default operations",
                          "--check", "parameter texts"});
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_PRED2(Contains, r.out, "Test Gain passes the 2 checks.") << r.out;
}

// The bridge's channel files that yorl-host `pid` has mapped, named or not yet unlinked.
std::set<std::string> ChannelFilesOf(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::size_t at = line.find("/dev/shm/yorl-bridge-");
    if (at == std::string::npos) continue;
    std::string name = line.substr(at);
    names.insert(name.substr(0, name.find(' ')));
  }
  return names;
}

// Those of `names` that are there a while later.
std::vector<std::string> LeftBehind(const std::set<std::string>& names) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<std::string> left;
  for (const std::string& name : names) {
    if (access(name.c_str(), F_OK) == 0) left.push_back(name);
  }
  return left;
}

// The bridge that yorl-host `pid` runs: its child process.
pid_t BridgeOf(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// A DLL that hangs or crashes while loading or in any call, or a bridge that is stopped, gets one
// line within the limit from info, render and plot, and validate reports it; nothing is left in
// /dev/shm after a signal to yorl-host, caught or not.
TEST_F(BridgeTest, AHangOrACrashAnywhereEndsWithinTheLimitAndLeavesNothingBehind) {
  WriteSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, Signal(44100, 1));
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const std::string hangingLoad = FixtureDll("hostile-info-hang");
  const Case cases[] = {
      {{"info", hangingLoad}, hangingLoad + ": loading the DLL did not finish within 2 s"},
      {{"render", FixtureDll("faulty-hang"), dir / "in.wav", dir / "out.wav"}, "ProcessBlock did not finish within 2 s"},
      {{"plot", FixtureDll("faulty-hang"), dir / "plot.svg"}, "ProcessBlock did not finish within 2 s"},
      // Ticks carried many to a round trip: the call that fails is named.
      {{"render", FixtureDll("faulty-hang"), dir / "in.wav", dir / "out.wav", "--tick-samples", "1"},
       "ProcessBlock did not finish within 2 s"},
      {{"render", FixtureDll("chatty"), dir / "in.wav", dir / "out.wav", "--tick-samples", "1", "--set", "Gain=65534"},
       "the machine crashed in ApplyParameters (access violation at 0x"},
      {{"render", FixtureDll("faulty-exit"), dir / "in.wav", dir / "out.wav", "--tick-samples", "1"},
       "the bridge ended during ProcessBlock: it exited with status 3"},
      {{"info", FixtureDll("hostile-create-garbage")}, "the machine crashed in CreateMachine (access violation at 0x"},
      {{"info", FixtureDll("hostile-info-exit")},
       FixtureDll("hostile-info-exit") + ": the bridge ended during loading the DLL: it exited with status 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--timeout", "2"});
    auto start = std::chrono::steady_clock::now();
    HostResult r = RunHost(arguments);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1) << c.arguments[1] << r.err;
    EXPECT_PRED2(Contains, r.err, "yorl-host: " + c.line) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Wine's start-up is not the call's time.
    EXPECT_LT(seconds, 15.0) << c.arguments[1];
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav"}));

  // The limit is each call's: ticks of a slow machine that take far longer together pass (6000
  // ticks of one sample, some 3 s).
  WriteSound(dir / "short.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, Signal(6000, 1));
  HostResult slow = RunHost({"render", FixtureDll("faulty-slow"), dir / "short.wav", dir / "slow.wav", "--tick-samples",
                             "1", "--timeout", "1"});
  EXPECT_EQ(slow.status, 0) << slow.err;
  std::filesystem::remove(dir / "short.wav");
  std::filesystem::remove(dir / "slow.wav");

  HostResult v = RunHost({"validate", hangingLoad, "--timeout", "2", "--report", dir / "r.json"});
  EXPECT_EQ(v.status, 1);
  EXPECT_PRED2(Contains, v.out, "  FAIL  loading             loading the DLL did not finish within 2 s\n") << v.out;
  EXPECT_PRED2(Contains, ReadWholeFile(dir / "r.json"), "\"ended\": \"loading the DLL did not finish within 2 s\"");

  // A bridge stopped in the middle of a render (of a slow machine, so that it is still going).
  WriteSound(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, Signal(10 * 44100, 1));
  {
    int devNull = open("/dev/null", O_WRONLY);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = Spawn({"render", FixtureDll("faulty-slow"), dir / "long.wav", dir / "out.wav", "--tick-samples", "1",
                       "--timeout", "2"},
                      devNull, err[1]);
    close(err[1]);
    close(devNull);
    pid_t bridge = -1;
    for (int i = 0; i < 500 && bridge <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      bridge = BridgeOf(pid);
    }
    // Well into the render, then stopped.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_GT(bridge, 0);
    kill(bridge, SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    int status = WaitStatus(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    kill(bridge, SIGKILL);
    EXPECT_EQ(status, 1) << said;
    EXPECT_PRED2(Contains, said, "did not finish within 2 s") << said;
    EXPECT_LT(seconds, 6.0);
  }

  // A signal while the DLL loads: caught (SIGINT, SIGTERM) or not (SIGKILL).
  for (int signalNumber : {SIGINT, SIGTERM, SIGKILL}) {
    // Once while wine starts, once while GetInfo hangs.
    for (int delay : {100, 4000}) {
      int devNull = open("/dev/null", O_WRONLY);
      pid_t pid = Spawn({"info", hangingLoad, "--timeout", "60"}, devNull, devNull);
      close(devNull);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      // yorl-host maps its channel before it starts wine; a loaded machine may take a while to get there.
      std::set<std::string> files = ChannelFilesOf(pid);
      for (int i = 0; i < 500 && files.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        files = ChannelFilesOf(pid);
      }
      pid_t bridge = BridgeOf(pid);
      EXPECT_EQ(files.size(), 1u) << delay;
      kill(pid, signalNumber);
      EXPECT_EQ(WaitStatus(pid), 128 + signalNumber) << strsignal(signalNumber);
      // The bridge goes with its host.
      for (int i = 0; i < 300 && bridge > 0 && kill(bridge, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (bridge > 0) {
        EXPECT_NE(kill(bridge, 0), 0) << strsignal(signalNumber);
      }
      EXPECT_EQ(LeftBehind(files), std::vector<std::string>{}) << strsignal(signalNumber) << " after " << delay << " ms";
    }
  }
}

TEST_F(BridgeTest, UnusableDllsAndAMissingWineGiveOneClearLine) {
  // A PE file for another processor: a copy of a DLL with the machine field of its PE header changed.
  std::string dll = ReadWholeFile(FixtureDll("test-gain"));
  uint32_t peOffset = 0;
  std::memcpy(&peOffset, dll.data() + 0x3c, 4);
  dll[peOffset + 4] = static_cast<char>(0x64);
  dll[peOffset + 5] = static_cast<char>(0x86);
  std::ofstream(dir / "x64.dll", std::ios::binary) << dll;
  std::ofstream(dir / "stub.dll", std::ios::binary) << std::string("MZ") + std::string(100, '\0');
  // Its headers whole, the rest cut off: wine's loader refuses it, in a text with a place to fill.
  std::ofstream(dir / "cut.dll", std::ios::binary) << ReadWholeFile(FixtureDll("test-gain")).substr(0, 1024);
  WriteSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, Signal(20000, 1));
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"info", dir / "x64.dll"}, "x64.dll\" is a Windows DLL for 64-bit x86; the host loads 32-bit x86 DLLs only"},
      {{"info", dir / "stub.dll"}, "stub.dll\" is not a PE file (an MZ file without a PE header)"},
      {{"info", dir / "cut.dll"}, "the DLL"},
      {{"info", FixtureDll("no-exports")}, "no-exports.dll is not a machine plug-in: it does not export GetInfo"},
      {{"info", FixtureDll("null-info")}, "null-info.dll: GetInfo returned no descriptor"},
      {{"info", FixtureDll("null-machine")}, "Null Machine gave no machine (CreateMachine returned null)"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments[1];
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_PRED2(Contains, r.err, c.message) << r.err;
    // The system's texts come with their places filled.
    EXPECT_FALSE(Contains(r.err, "%1")) << r.err;
  }

  // The bridge dies during a render: the old output stays as it was.
  WriteBytes(dir / "out.wav", "the old output");
  HostResult died = RunHost({"render", FixtureDll("faulty-exit"), dir / "in.wav", dir / "out.wav"});
  EXPECT_EQ(died.status, 1);
  EXPECT_PRED2(Contains, died.err, "yorl-host: the bridge ended during ProcessBlock: it exited with status 3");
  EXPECT_EQ(std::count(died.err.begin(), died.err.end(), '\n'), 1) << died.err;
  EXPECT_EQ(ReadWholeFile(dir / "out.wav"), "the old output");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"cut.dll", "in.wav", "out.wav", "stub.dll", "x64.dll"}));

  // The hint about installing wine only for a bridge that wine could not run; a bridge that
  // started and then ended (here killed by signal 9 while loading) names the call instead.
  std::string path = std::getenv("PATH");
  {
    // A wine that cannot run 32-bit programs says so and exits.
    const std::string folder = dir / "fake-wine";
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/wine") << "#!/bin/sh\necho 'wine: 32-bit support is missing' >&2\nexit 1\n";
    std::filesystem::permissions(folder + "/wine", std::filesystem::perms::owner_all);
    setenv("PATH", (folder + ":" + path).c_str(), 1);
    HostResult noStart = RunHost({"info", Dll("Yorl Tavrin")});
    setenv("PATH", path.c_str(), 1);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(noStart.status, 1);
    EXPECT_PRED2(Contains, noStart.err,
                 "wine cannot run the bridge for " + Dll("Yorl Tavrin") +
                     " (it exited with status 1; wine said: wine: 32-bit support is missing); it needs 32-bit wine: "
                     "Debian packages wine and wine32:i386\n")
        << noStart.err;
  }
  HostResult killed = RunHost({"info", FixtureDll("faulty-load-kill")});
  EXPECT_EQ(killed.status, 1);
  EXPECT_EQ(killed.err, "yorl-host: " + FixtureDll("faulty-load-kill") +
                            ": the bridge ended during loading the DLL: it was killed (Killed)\n");

  // No wine on PATH, and no bridge where YORL_BRIDGE says.
  setenv("PATH", "/nonexistent", 1);
  HostResult noWine = RunHost({"info", Dll("Yorl Tavrin")});
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(noWine.status, 1);
  EXPECT_PRED2(Contains, noWine.err, "wine is not installed (Windows DLLs run under 32-bit wine: Debian packages wine "
                                     "and wine32:i386)");
  setenv("YORL_BRIDGE", (dir / "missing.exe").c_str(), 1);
  HostResult noBridge = RunHost({"info", Dll("Yorl Tavrin")});
  unsetenv("YORL_BRIDGE");
  EXPECT_EQ(noBridge.status, 1);
  EXPECT_PRED2(Contains, noBridge.err, "the bridge named by YORL_BRIDGE, \"" + (dir / "missing.exe") + "\", is missing");
}

}  // namespace
}  // namespace yorl::test

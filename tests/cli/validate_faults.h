// The fixture machines of tests/machines/realtime_faults.h and what `yorl-host validate` must say
// of each, natively and for its DLL behind the bridge: the one check it fails, with one line that
// names the fault, every other check passing; the JSON report read with Python's json module, and
// the failure replayed alone with the command the report gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/host_runner.h"

namespace yorl::test {

struct ValidateFault {
  const char* fixture;
  const char* check;
  const char* nativeFinding;  // a part of the check's failure line
  const char* dllFinding;
  const char* timeout;  // --timeout, or null
  // For a time limit: what the finding's line goes on with (an ECMAScript pattern for the rest of
  // the line), or null. The limit strikes inside a call or between two, by chance, and the line
  // says which.
  const char* then = nullptr;
};

inline const ValidateFault validateFaults[] = {
    {"faulty-subnormal", "floating point",
     "ProcessBlock computes on subnormal numbers (it raises the denormal-operand and underflow flags) in ",
     "ProcessBlock computes on subnormal numbers (it raises the denormal-operand and underflow flags) in ", nullptr},
    {"faulty-ftz", "floating point",
     "ApplyParameters leaves the floating-point control word changed in 10 of 10 calls; first ApplyParameters "
     "(Gain 0, Delay 0): MXCSR 0x1f80 -> 0x9f80 (flush-to-zero set)",
     "ApplyParameters leaves the floating-point control word changed in 10 of 10 calls; first ApplyParameters "
     "(Gain 0, Delay 0): MXCSR 0x1f80 -> 0x9f80 (flush-to-zero set)", nullptr},
    {"faulty-lock", "real-time calls", "ProcessBlock calls pthread_mutex_lock in 200 of 200 calls; first in ProcessBlock (",
     "ProcessBlock calls EnterCriticalSection (kernel32.dll) in 200 of 200 calls; first in ProcessBlock (", nullptr},
    // Each of its calls sleeps for the kernel's timer slack (50 us or more on a loaded machine), and
    // the block-size check makes some 16000 of them: a longer limit than the default 10 s.
    {"faulty-sleep", "real-time calls", "ProcessBlock calls nanosleep in 200 of 200 calls",
     "ProcessBlock calls Sleep (kernel32.dll) in 200 of 200 calls", "60"},
    {"faulty-file-write", "real-time calls", "ProcessBlock calls fwrite in 200 of 200 calls",
     "ProcessBlock calls fwrite (msvcrt.dll) in 200 of 200 calls", nullptr},
    // The limit strikes among the check's first 24000 blocks, each of one sample: in one or
    // just after one.
    {"faulty-slow", "block sizes", "the machine did not finish within 6 s, ", "the machine did not finish within 6 s, ",
     "6",
     R"((in ProcessBlock \(1 sample, mode 3; block [0-9]+ of this machine, after Gain -, Delay -\), which had run for )"
     R"([0-9.e+-]+ s)|(after ProcessBlock \(1 sample, mode 3; block [0-9]+ of this machine, after Gain -, Delay -\) )"
     R"(had returned))"},
    {"faulty-apply-crash", "no-change rule",
     "the machine crashed (Segmentation fault), in ApplyParameters (Gain -, Delay -)",
     "the machine crashed in ApplyParameters (access violation at 0x", nullptr},
};

// The standard output of a Python script run by Debian's python3 with `argument`.
inline std::string RunPython(const std::string& script, const std::string& argument) {
  const std::string file = argument + ".py";
  std::ofstream(file) << script;
  std::string out;
  FILE* pipe = popen(("/usr/bin/python3 '" + file + "' '" + argument + "'").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << script << out;
  return out;
}

// What a JSON report says, read with Python's json module: "check\tRESULT\tNAME" for each check,
// then "failure\tLINE" for each of its failures and how it ended, and "replay\tCOMMAND".
inline std::string ReadJsonReport(const std::string& path) {
  return RunPython("import json, sys\n"
                   "report = json.load(open(sys.argv[1]))\n"
                   "assert report['plugin'] and report['descriptor']['name'] and report['seed'] == 1\n"
                   "for c in report['checks']:\n"
                   "    print('check\\t' + c['result'] + '\\t' + c['name'])\n"
                   "    assert isinstance(c['seconds'], float) and (c['timings'] or c['ended']), c\n"
                   "    for f in c['failures']: print('failure\\t' + f)\n"
                   "    if c['ended']: print('failure\\t' + c['ended'])\n"
                   "    if c['replay']: print('replay\\t' + c['replay'])\n"
                   "print('verdict\\t' + report['result'])\n",
                   path);
}

// The replay command as arguments: yorl-host's words after its name, with the shell's single quotes taken off.
inline std::vector<std::string> ReplayArguments(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : command) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  if (!words.empty()) words.erase(words.begin());  // "yorl-host"
  return words;
}

// Whether a line of `text` holds `start` and `finding`, and then, with `fault.then`, goes on as it says.
inline bool HasFinding(const std::string& text, const std::string& start, const std::string& finding,
                       const ValidateFault& fault) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(start + finding);
    if (at == std::string::npos) continue;
    if (fault.then == nullptr ||
        std::regex_match(line.substr(at + start.size() + finding.size()), std::regex(fault.then))) {
      return true;
    }
  }
  return false;
}

// Runs validate on `plugin` and holds it to `fault`: its check fails with the line, the others pass
// (or cannot run in this build), and the replay line gives the same failure alone.
inline void ExpectOnlyItsCheckFails(const ValidateFault& fault, const std::string& plugin, const std::string& finding,
                                    const std::string& report) {
  std::vector<std::string> arguments = {"validate", plugin, "--report", report};
  if (fault.timeout != nullptr) arguments.insert(arguments.end(), {"--timeout", fault.timeout});
  HostResult r = RunHost(arguments);
  EXPECT_EQ(r.status, 1) << fault.fixture << "\n" << r.out;
  const std::string listed = ReadJsonReport(report);
  std::istringstream lines(listed);
  std::string replay;
  int checks = 0;
  for (std::string line; std::getline(lines, line);) {
    std::string kind = line.substr(0, line.find('\t')), rest = line.substr(line.find('\t') + 1);
    if (kind == "check") {
      ++checks;
      std::string result = rest.substr(0, rest.find('\t')), name = rest.substr(rest.find('\t') + 1);
      if (name == fault.check) {
        EXPECT_EQ(result, "fail") << fault.fixture << "\n" << r.out;
      } else {
        EXPECT_TRUE(result == "pass" || result == "unavailable") << fault.fixture << " " << name << "\n" << r.out;
      }
    }
    if (kind == "replay") replay = rest;
  }
  EXPECT_EQ(checks, 13) << listed;
  // Each finding opens its failure's line.
  EXPECT_TRUE(HasFinding(listed, "failure\t", finding, fault)) << fault.fixture << "\n" << listed;
  EXPECT_NE(listed.find("verdict\tfail"), std::string::npos) << listed;
  EXPECT_TRUE(HasFinding(r.out, "", finding, fault)) << fault.fixture << "\n" << r.out;
  EXPECT_NE(r.out.find("  again                     " + replay), std::string::npos) << r.out;
  // The replay line runs that check alone, and it fails as before.
  ASSERT_FALSE(replay.empty()) << fault.fixture;
  HostResult again = RunHost(ReplayArguments(replay));
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_TRUE(HasFinding(again.out, "", finding, fault)) << again.out;
  EXPECT_NE(again.out.find(std::string("FAILS: ") + fault.check + "."), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("  ok    "), std::string::npos) << "only the one check runs\n" << again.out;
}

}  // namespace yorl::test

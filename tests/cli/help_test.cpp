// yorl-host's help and version, as a user asks for them.
#include <gtest/gtest.h>

#include "tests/cli/host_runner.h"

namespace yorl::test {
namespace {

// Starts the yorl-host binary with help, version and malformed command lines, then compares exit
// status, standard output and standard error. Help that was asked for must exit 0 and leave
// standard error empty; a malformed or empty line must exit 2 and leave standard output empty.
// Most tests go through RunHost, which captures both streams, while the last calls Spawn itself to
// choose where the output goes. The first two tests share this list, so a name added here needs
// both a usage text and a row in the overview.
const std::vector<std::string> commandNames = {"info", "render", "plot", "validate", "synth"};

TEST(HelpTest, EveryWayOfAskingGivesTheCommandsUsageOnStandardOutput) {
  for (const std::string& name : commandNames) {
    HostResult asked = RunHost({"help", name});
    ASSERT_EQ(asked.status, 0) << name << ": " << asked.err;
    EXPECT_EQ(asked.err, "");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The space after the name keeps a longer name from passing for a shorter one.
    EXPECT_EQ(asked.out.rfind("usage: yorl-host " + name + " ", 0), 0u) << asked.out;
    // Wherever --help stands among the options, and whatever else is wrong on the line.
    for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
             {name, "--help"}, {name, "-h"}, {name, "a", "b", "--help"}, {name, "--no-such-option", "-h"},
             {"--help", name}, {"-h", name}}) {
      HostResult r = RunHost(line);
      EXPECT_EQ(r.status, 0) << line.back() << " " << r.err;
      EXPECT_EQ(r.out, asked.out) << name;
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(HelpTest, TheOverviewNamesEveryCommand) {
  HostResult overview = RunHost({"--help"});
  ASSERT_EQ(overview.status, 0);
  EXPECT_EQ(RunHost({"-h"}).out, overview.out);
  EXPECT_EQ(RunHost({"help"}).out, overview.out);
  EXPECT_EQ(RunHost({"help", "--help"}).out, overview.out);
  for (const std::string& name : commandNames) {
    // The newline and two blanks before the name, and the blank after it, match a row of the
    // listing, not a mention within a sentence.
    EXPECT_NE(overview.out.find("\n  " + name + " "), std::string::npos) << name << " missing from\n" << overview.out;
  }
  // Without a command, the overview goes to standard error as a usage failure.
  HostResult bare = RunHost({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, overview.out);
}

TEST(HelpTest, HelpExplainsItself) {
  HostResult r = RunHost({"help", "help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("usage: yorl-host help [COMMAND]\n", 0), 0u) << r.out;
  EXPECT_EQ(RunHost({"--help", "help"}).out, r.out);
}

TEST(HelpTest, VersionIsTheProjectsVersion) {
  HostResult r = RunHost({"--version"});
  EXPECT_EQ(r.status, 0);
  // The literals are joined at compile time, so YORL_VERSION has to be a string literal itself.
  EXPECT_EQ(r.out, "yorl-host " YORL_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

TEST(HelpTest, MalformedLinesGiveOneLineAndExitTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Messages stand here without the "yorl-host: " prefix and the newline, which the loop below
  // adds.
  const Case cases[] = {
      {{"render", "--bogus"}, "unknown option \"--bogus\" for render"},
      {{"--bogus"}, "unknown option \"--bogus\"; try yorl-host --help"},
      {{"bogus"}, "unknown command \"bogus\"; try yorl-host --help"},
      {{"help", "bogus"}, "unknown command \"bogus\"; try yorl-host --help"},
      {{"help", "render", "plot"}, "help takes one COMMAND"},
      {{"help", "hlep"}, "unknown command \"hlep\"; did you mean \"help\"?"},
      {{"--hlep"}, "unknown option \"--hlep\"; did you mean \"--help\"?"},
      {{"--verison"}, "unknown option \"--verison\"; did you mean \"--version\"?"},
      {{"render", "--prest", "slap"}, "unknown option \"--prest\" for render; did you mean \"--preset\"?"},
      {{"validate", "--junti", "v.xml"}, "unknown option \"--junti\" for validate; did you mean \"--junit\"?"},
      // Too many operands, often a path with a space left unquoted; render takes them as a folder's.
      {{"render", "Yorl", "Sprunde.so", "in.wav", "out.wav"},
       "OUT \"out.wav\" is no folder; more than one IN renders into a folder that exists (a name with spaces needs quotes)"},
      {{"info", "a", "b"}, "too many operands: info takes PLUGIN, and \"b\" is one more (a name with spaces needs quotes)"},
      {{"list", "all"}, "too many operands: list takes none, and \"all\" is one"},
      // After "--", --help is a file name like any other.
      {{"render", "--", "--help"}, "render needs PLUGIN IN OUT"},
  };
  for (const Case& c : cases) {
    HostResult r = RunHost(c.arguments);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    // Comparing the whole text also proves that no usage text follows the message.
    EXPECT_EQ(r.err, "yorl-host: " + c.message + "\n");
  }
}

TEST(HelpTest, HelpThatCannotBeWrittenFails) {
  // Opening /dev/full succeeds, but each write to it fails with ENOSPC, the error the expected
  // message spells out.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = Spawn({"help", "render"}, full, err[1]);
  close(full);
  // While this process holds a write end, the read loop below would never see the end of the pipe.
  close(err[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  // Status 1 sets a failed write apart from the 2 of a malformed line.
  EXPECT_EQ(WaitStatus(pid), 1);
  EXPECT_EQ(message, "yorl-host: cannot write the standard output: No space left on device\n");
}

}  // namespace
}  // namespace yorl::test

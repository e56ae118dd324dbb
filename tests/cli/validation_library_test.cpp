// The checks of validation/ through an isolation of the test's own, as another system's isolation
// would run them: the same findings as the forked checks of yorl-host, each kind kept and no line
// lost on the way through the pipe.
#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "validation/checks.h"
#include "validation/fork_isolation.h"
#include "validation/isolation.h"

namespace yorl::test {
namespace {

using validation::CheckOutcome;

// Runs a check right away in this process, for a machine trusted not to crash.
class InProcessIsolation : public validation::Isolation {
 public:
  std::unique_ptr<validation::RunningCheck> Start(const validation::Check& check,
                                                  const validation::Context& context) override {
    auto done = std::make_unique<Done>();
    validation::RunCheck(check, context, *done);
    return done;
  }

 private:
  struct Done : validation::RunningCheck, validation::FindingSink {
    CheckOutcome outcome;
    void Send(const validation::Finding& finding) override { outcome.findings.push_back(finding); }
    CheckOutcome Finish() override { return outcome; }
  };
};

std::vector<std::pair<std::string, CheckOutcome>> RunAll(host::PluginLibrary& library, validation::Isolation& isolation) {
  validation::Context context{library, 5512, 7};
  std::vector<std::pair<std::string, CheckOutcome>> results;
  validation::RunChecks(validation::Checks(), context, isolation, "", [&](const validation::CheckResult& result) {
    EXPECT_EQ(result.skipped, "");
    results.emplace_back(result.check.name, result.outcome);
  });
  return results;
}

TEST(ValidationLibraryTest, AnIsolationOfOurOwnFindsWhatTheForkedChecksFind) {
  auto library = OpenPlugin(TestPluginPath("test-gain"));
  ASSERT_NE(library, nullptr);
  InProcessIsolation inProcess;
  validation::ForkIsolation forked(30);
  const auto expected = RunAll(*library, inProcess);
  const auto got = RunAll(*library, forked);
  ASSERT_EQ(got.size(), validation::Checks().size());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const CheckOutcome& a = expected[i].second;
    const CheckOutcome& b = got[i].second;
    EXPECT_EQ(b.ended, "") << got[i].first;
    EXPECT_FALSE(b.failed()) << got[i].first;
    ASSERT_EQ(b.findings.size(), a.findings.size()) << got[i].first;
    ASSERT_FALSE(b.findings.empty()) << got[i].first;
    for (std::size_t k = 0; k < a.findings.size(); ++k) {
      EXPECT_EQ(b.findings[k].kind, a.findings[k].kind) << got[i].first;
      EXPECT_EQ(b.findings[k].text, a.findings[k].text) << got[i].first;
    }
  }
}

}  // namespace
}  // namespace yorl::test

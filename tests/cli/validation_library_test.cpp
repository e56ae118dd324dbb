// The checks of validation/ in this process, as `validate --in-process` and another system's
// isolation would run them: the same findings as the forked checks of yorl-host, each kind kept
// and no line lost on the way through the pipe (timings aside, which differ from run to run).
#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "yorl-host/validation/checks.h"
#include "yorl-host/validation/fork_isolation.h"
#include "yorl-host/validation/in_process_isolation.h"
#include "yorl-host/validation/isolation.h"

namespace yorl::test {
namespace {

using validation::CheckOutcome;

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
  validation::InProcessIsolation inProcess;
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
      if (a.findings[k].kind != validation::FindingKind::Timing) {
        EXPECT_EQ(b.findings[k].text, a.findings[k].text) << got[i].first;
      }
    }
  }
}

}  // namespace
}  // namespace yorl::test

// The command line that starts a check's child: each argument comes back as it went in when the
// system's parser splits the line, whatever spaces, quotes and backslashes it holds.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yorl-host/validation/windows_isolation.h"

namespace yorl::test {
namespace {

std::vector<std::wstring> SplitAsTheSystemDoes(const std::wstring& line) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> arguments(split, split + count);
  LocalFree(split);
  return arguments;
}

TEST(CommandLineQuotingTest, EveryArgumentComesBackAsItWent) {
  const std::wstring program = L"C:\\Program Files\\Yorl\\yorl-host.exe";
  const std::vector<std::wstring> arguments = {
      L"validate",
      L"C:\\Users\\Zo\u00e9\\My Machines\\Echo.dll",  // spaces and an accent
      L"",                                            // an empty argument stays one
      L"a\"b",                                        // a quote
      L"ends in a backslash\\",                       // a backslash before the closing quote
      L"C:\\dir\\\\\"x",                              // backslashes before a quote
      L"tab\there",
      L"\\\\server\\share\\plain",                    // backslashes alone stay as they are
      L"--seed",
      L"7",
  };
  std::wstring line = validation::CommandLineOf(program, arguments);
  std::vector<std::wstring> split = SplitAsTheSystemDoes(line);
  ASSERT_EQ(split.size(), arguments.size() + 1) << std::string(line.begin(), line.end());
  EXPECT_EQ(split[0], program);
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_TRUE(split[i + 1] == arguments[i]) << i;
  // A plain argument is not quoted.
  EXPECT_NE(line.find(L" validate "), std::wstring::npos);
}

}  // namespace
}  // namespace yorl::test

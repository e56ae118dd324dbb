#include "yorl-host/cli/output_format.h"

#include "yorl-host/sound/format_policy.h"

namespace yorl::cli {

int ChooseOutputFormat(const std::string& outPath, int inputFormat, const ParsedArguments& arguments) {
  sound::FormatChoice choice =
      sound::ChooseOutputFormat(outPath, inputFormat, arguments.Value("--format"), arguments.Value("--encoding"));
  if (!choice.problem.empty()) UsageFail(choice.problem);
  return choice.format;
}

}  // namespace yorl::cli

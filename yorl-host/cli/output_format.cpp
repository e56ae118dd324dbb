#include "yorl-host/cli/output_format.h"

#include "yorl-host/cli/output_target.h"
#include "yorl-host/sound/format_policy.h"

namespace yorl::cli {

int ChooseOutputFormat(const std::string& outPath, int inputFormat, const ParsedArguments& arguments) {
  std::optional<std::string> container = arguments.Value("--format");
  if (auto type = arguments.Value("--type")) {
    if (container && *container != *type) UsageFail("--format and --type say different things; give one");
    container = type;
  }
  sound::FormatChoice choice =
      sound::ChooseOutputFormat(outPath, inputFormat, container, arguments.Value("--encoding"));
  if (!choice.problem.empty()) UsageFail(choice.problem);
  return choice.format;
}

void RequireWritableFormat(const std::string& outPath, int format, int channels, int sampleRate) {
  const std::string refusal = sound::WriteRefusal(format, channels, sampleRate);
  if (refusal.empty()) return;
  UsageFail("cannot write " + (IsStandardStream(outPath) ? std::string("the standard output") : "OUT " + Quoted(outPath)) +
            " as " + sound::DescribeFormat(format) + " with " + std::to_string(channels) + " channel" +
            (channels == 1 ? "" : "s") + " at " + std::to_string(sampleRate) + " Hz: " + refusal);
}

}  // namespace yorl::cli

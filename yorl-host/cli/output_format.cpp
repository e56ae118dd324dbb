/*
 * Works out the libsndfile format number for OUT from the command line, and turns down one that
 * cannot be written. SoX's spellings are folded into the native ones first, then
 * sound::ChooseOutputFormat decides, and any problem text it hands back ends the run as a usage
 * error. RequireWritableFormat checks a format number against the channels and rate in the same
 * manner.
 */
#include "yorl-host/cli/output_format.h"

#include "yorl-host/cli/output_target.h"
#include "yorl-host/sound/format_policy.h"

namespace yorl::cli {

namespace {

// --encoding in our names, from SoX's -e and -b too: -b 16 is pcm16, -e float -b 32 is float.
std::optional<std::string> EncodingOf(const ParsedArguments& arguments) {
  std::optional<std::string> encoding = arguments.Value("--encoding");
  if (encoding == "floating-point") encoding = "float";
  const std::optional<std::string> bits = arguments.Value("--bits");
  if (!bits) {
    // signed-integer alone gives no width, so there is no pcm name to return for it.
    if (encoding == "signed-integer") UsageFail("-e signed-integer needs -b 16, 24 or 32");
    return encoding;
  }
  if (*bits != "16" && *bits != "24" && *bits != "32") UsageFail("--bits takes 16, 24 or 32, not " + Quoted(*bits));
  const std::string pcm = "pcm" + *bits;
  // With --bits 24, a missing encoding, signed-integer and pcm24 all come out as pcm24, while
  // pcm16 falls through to the failure below.
  if (!encoding || *encoding == "signed-integer" || *encoding == pcm) return pcm;
  if (*encoding == "float" && *bits == "32") return encoding;
  UsageFail("--bits " + *bits + " and --encoding " + *encoding + " say different things; give one");
}

}  // namespace

int ChooseOutputFormat(const std::string& outPath, int inputFormat, const ParsedArguments& arguments) {
  std::optional<std::string> container = arguments.Value("--format");
  if (auto type = arguments.Value("--type")) {
    // Giving both is accepted when their texts are identical.
    if (container && *container != *type) UsageFail("--format and --type say different things; give one");
    container = type;
  }
  sound::FormatChoice choice =
      sound::ChooseOutputFormat(outPath, inputFormat, container, EncodingOf(arguments));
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

// yorl-host render PLUGIN IN OUT: plays a sound file through one machine per channel, tick by tick.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/atomic_output.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/parameter_settings.h"
#include "cli/plugin_loading.h"
#include "cli/sound_files.h"

namespace yorl::cli {
namespace {

constexpr double longFileSeconds = 20.0;  // shorter files get no progress bar

class ProgressBar {
 public:
  ProgressBar(bool shown, sf_count_t total) : shown_(shown), total_(total > 0 ? total : 1) {}
  ~ProgressBar() {
    if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
  }
  void Update(sf_count_t done) {
    if (!shown_) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    int percent = static_cast<int>(std::fmin(100.0, 100.0 * static_cast<double>(done) / static_cast<double>(total_)));
    char bar[41];
    for (int i = 0; i < 40; ++i) bar[i] = i < percent * 40 / 100 ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\rrendering [%s] %3d%%", bar, percent);
    std::fflush(stderr);
  }

 private:
  bool shown_;
  sf_count_t total_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int RunRender(const Arguments& arguments) {
  std::vector<OptionDefinition> definitions = {{"--set", true, true}, {"--tail", true, false}};
  definitions.insert(definitions.end(), timingOptions.begin(), timingOptions.end());
  definitions.insert(definitions.end(), formatOptions.begin(), formatOptions.end());
  ParsedArguments parsed = ParseArguments("render", arguments, definitions);
  if (parsed.positionals.size() != 3) UsageFail("render needs PLUGIN IN OUT");
  const std::string& pluginPath = parsed.positionals[0];
  const std::string& inPath = parsed.positionals[1];
  const std::string& outPath = parsed.positionals[2];
  double tailSeconds = 0.0;
  if (auto tail = parsed.Value("--tail")) tailSeconds = ParseNumber(*tail, 0.0, 600.0, "--tail");

  auto library = OpenPluginOrFail(pluginPath);
  RequireUsableLayout(*library);
  RequireReadableFile(inPath, "IN");
  RequireWritableTarget(outPath, "OUT");
  if (inPath == outPath || SameFile(inPath, outPath)) {
    Fail("OUT " + Quoted(outPath) + " is the same file as IN; write the result to another file");
  }
  if (SameFile(pluginPath, outPath)) Fail("OUT " + Quoted(outPath) + " is the plug-in itself");

  SoundReader reader(inPath);
  const SF_INFO& in = reader.info();
  TickLength tick = ResolveTickLength(parsed, in.samplerate);
  ParameterValueSet values = ResolveSettings(*library, parsed.Values("--set"), tick.samplesPerTick);
  int outFormat = ChooseOutputFormat(outPath, in.format, parsed);

  std::vector<std::unique_ptr<host::HostedMachine>> machines;
  for (int c = 0; c < in.channels; ++c) {
    auto machine = host::HostedMachine::Create(*library, tick.samplesPerTick);
    if (!machine) Fail(PluginText(library->descriptor().name) + " gave no machine (CreateMachine returned null)");
    machine->Initialize();
    machines.push_back(std::move(machine));
  }

  AtomicOutput output(outPath);
  SoundWriter writer(output.fd(), outPath, outFormat, in.channels, in.samplerate);

  const int channels = in.channels;
  const int32_t blockLength = tick.samplesPerTick;
  std::vector<float> interleaved(static_cast<std::size_t>(blockLength) * channels);
  std::vector<float> block(static_cast<std::size_t>(blockLength));
  auto tailFrames = static_cast<sf_count_t>(std::llround(tailSeconds * in.samplerate));
  // A stream that does not say its length gets no bar.
  const sf_count_t totalFrames = reader.knownFrames() >= 0 ? reader.knownFrames() + tailFrames : -1;
  ProgressBar progress(isatty(STDERR_FILENO) && totalFrames > longFileSeconds * in.samplerate, totalFrames);

  // One block per tick: the host writes the values (new ones on the first tick, no change on the
  // others), applies them, then has each channel's machine process the tick's samples.
  double peak = 0.0;
  sf_count_t framesDone = 0;
  sf_count_t tailDone = 0;
  bool inputEnded = false;
  for (bool firstTick = true;; firstTick = false) {
    sf_count_t frames = 0;
    int32_t mode = ModeInput | ModeOutput;
    if (!inputEnded) {
      frames = reader.Read(interleaved.data(), blockLength);
      if (frames == 0) inputEnded = true;
    }
    if (inputEnded) {
      // After the input, the tail: output of silence, the buffer left unread.
      frames = std::min<sf_count_t>(blockLength, tailFrames - tailDone);
      if (frames <= 0) break;
      tailDone += frames;
      mode = ModeOutput;
      std::fill(interleaved.begin(), interleaved.end(), 0.0f);
    }
    for (int c = 0; c < channels; ++c) {
      for (sf_count_t i = 0; i < frames; ++i) block[i] = interleaved[i * channels + c];
      machines[c]->Apply(firstTick ? values : ParameterValueSet{});
      // A block the machine reports as not written is silence to the host.
      if (!machines[c]->ProcessBlock(block.data(), static_cast<int32_t>(frames), mode)) {
        std::fill(block.begin(), block.begin() + frames, 0.0f);
      }
      // The block's peak in a local of the loop, so that it stays in a register; compared as fmax
      // would (a NaN never becomes the peak), without a library call per sample.
      float blockPeak = 0.0f;
      for (sf_count_t i = 0; i < frames; ++i) {
        interleaved[i * channels + c] = block[i];
        const float magnitude = std::fabs(block[i]);
        blockPeak = magnitude > blockPeak ? magnitude : blockPeak;
      }
      peak = std::fmax(peak, blockPeak);
    }
    writer.Write(interleaved.data(), frames);
    framesDone += frames;
    progress.Update(framesDone);
  }
  writer.Close();
  output.Commit();

  char peakText[64];
  if (peak > 0.0 && std::isfinite(peak)) {
    std::snprintf(peakText, sizeof peakText, "peak %+.1f dBFS", 20.0 * std::log10(peak));
  } else {
    std::snprintf(peakText, sizeof peakText, "%s", std::isfinite(peak) ? "silent" : "peak not finite");
  }
  std::printf("rendered %s: %d channel%s at %d Hz, %.2f s, %s, %s\n", Quoted(outPath).c_str(), channels,
              channels == 1 ? "" : "s", in.samplerate, static_cast<double>(framesDone) / in.samplerate,
              DescribeFormat(outFormat).c_str(), peakText);
  std::printf("through %s, one machine per channel, %s:\n", PluginText(library->descriptor().name).c_str(),
              tick.description.c_str());
  std::fputs(DescribeSettings(*library, *machines[0], values).c_str(), stdout);
  int subtype = outFormat & SF_FORMAT_SUBMASK;
  if (peak > 1.0 && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE) {
    std::fprintf(stderr, "yorl-host: warning: the output goes beyond full scale and is clipped in %s; "
                 "--encoding float keeps it whole\n", DescribeFormat(outFormat).c_str());
  }
  return 0;
}

}  // namespace yorl::cli

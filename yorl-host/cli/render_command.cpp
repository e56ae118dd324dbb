// yorl-host render PLUGIN IN OUT: plays a sound file through one machine per channel, tick by tick.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "yorl-host/cli/atomic_output.h"
#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/folder_render.h"
#include "yorl-host/cli/machine_chain.h"
#include "yorl-host/cli/output_format.h"
#include "yorl-host/cli/output_target.h"
#include "yorl-host/cli/render_warnings.h"
#include "yorl-host/cli/parameter_settings.h"
#include "yorl-host/cli/plugin_loading.h"
#include "yorl-host/cli/progress_line.h"
#include "yorl-host/cli/quantity_units.h"
#include "yorl-host/cli/render_pipeline.h"
#include "yorl-host/common/machine_start.h"
#include "yorl-host/common/pipes.h"
#include "yorl-host/sound/format_policy.h"
#include "yorl-host/sound/resampler.h"
#include "yorl-host/sound/sound_reader.h"
#include "yorl-host/sound/sound_writer.h"

namespace yorl::cli {
namespace {

constexpr double longFileSeconds = 20.0;  // shorter renders get no progress line
// Frames in a chunk of the file, rounded up to whole ticks: large enough that handing chunks
// between threads costs next to nothing, small enough to stay in the cache.
constexpr sf_count_t chunkTargetFrames = 16384;

// The one line that says how many output samples of which channels are not finite and when the
// first came, and what the file holds in their place: the machine's own values in float, else 0.
std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string NonFiniteWarning(const std::vector<sf_count_t>& counts, sf_count_t firstFrame, int sampleRate,
                             int format) {
  int channelsWithAny = 0;
  sf_count_t total = 0;
  for (sf_count_t count : counts) {
    channelsWithAny += count != 0;
    total += count;
  }
  // "1 output sample of channel 1", "12 output samples of channel 1, 3 of channel 2 and 5 of channel 4"
  std::string text = "yorl-host: warning: ";
  int listed = 0;
  for (std::size_t c = 0; c < counts.size(); ++c) {
    if (counts[c] == 0) continue;
    if (listed != 0) text += listed + 1 == channelsWithAny ? " and " : ", ";
    text += std::to_string(counts[c]);
    if (listed++ == 0) text += counts[c] == 1 ? " output sample" : " output samples";
    text += " of channel " + std::to_string(c + 1);
  }
  char when[64];
  std::snprintf(when, sizeof when, "%s at %.3f s", total == 1 ? "," : ", the first",
                static_cast<double>(firstFrame) / sampleRate);
  text += total == 1 ? " is not finite (NaN or infinite)" : " are not finite (NaN or infinite)";
  text += when;
  const int subtype = format & SF_FORMAT_SUBMASK;
  if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE) {
    text += "; written as 0 in " + sound::DescribeFormat(format);
  }
  return text + "\n";
}

// The peak of the finite samples of a float file, and the file scaled by `gain` into `writer`
// (none: only the peak) in float; for --norm, which knows its gain only once the render is done.
double ScaledCopy(const std::string& path, float gain, sound::SoundWriter* writer) {
  sound::SoundReader reader(path, "the render kept for --norm");
  const int channels = reader.info().channels;
  std::vector<float> chunk(static_cast<std::size_t>(chunkTargetFrames) * channels);
  float peak = 0.0f;
  for (sf_count_t frames; (frames = reader.Read(chunk.data(), chunkTargetFrames)) > 0;) {
    const auto samples = static_cast<std::size_t>(frames) * channels;
    for (std::size_t i = 0; i < samples; ++i) {
      chunk[i] *= gain;
      const float magnitude = std::fabs(chunk[i]);
      if (magnitude <= std::numeric_limits<float>::max()) peak = std::fmax(peak, magnitude);
    }
    if (writer != nullptr) writer->Write(chunk.data(), frames);
  }
  return peak;
}

// "-3.0 dB" of --gain, "-3dB" or "-3"; the gain factor in float.
float GainFactor(const std::string& text, const std::string& what) {
  static constexpr ParameterQuantity gain = {"", "", QuantityKind::Gain, 0.0, 1.0, QuantityRounding::Exact, "", "", nullptr};
  std::optional<TypedQuantity> typed = ParseQuantity(gain, text, {1.0, 1, 1});
  double dB = typed && typed->unit == "dB" ? typed->number : 0.0;
  if (!typed) dB = ParseNumber(text, -120.0, 60.0, what);
  if (typed && (typed->unit != "dB" || dB < -120.0 || dB > 60.0)) {
    UsageFail(what + " needs a gain from -120 to 60 dB, not " + Quoted(text));
  }
  return static_cast<float>(std::pow(10.0, dB / 20.0));
}

int RunRender(const ParsedArguments& parsed) {
  // -n, SoX's null output, stands for OUT: the render is played and measured, and nothing written.
  SetVerbosity(parsed);
  if (IsFolderRender(parsed)) return RenderFolder(parsed);
  const bool nullOutput = parsed.Has("--null");
  if (nullOutput && parsed.positionals.size() != 2) UsageFail("render -n needs PLUGIN IN, and no OUT");
  if (!nullOutput && parsed.positionals.size() != 3) UsageFail("render needs PLUGIN IN OUT");
  const std::string& pluginPath = parsed.positionals[0];
  const std::string& inPath = parsed.positionals[1];
  const std::string outPath = nullOutput ? std::string() : parsed.positionals[2];
  double tailSeconds = 0.0;
  const bool autoTail = parsed.Value("--tail") == "auto";
  if (autoTail) {
    tailSeconds = autoTailLimitSeconds;
  } else if (auto tail = parsed.Value("--tail")) {
    tailSeconds = ParseSeconds(*tail, 0.0, 600.0, "--tail");
  }
  const float gain = parsed.Has("--gain") ? GainFactor(*parsed.Value("--gain"), "--gain") : 1.0f;
  const bool normalise = parsed.Has("--norm");
  double normLevel = 0.0;  // dBFS
  if (normalise && !parsed.Value("--norm")->empty()) normLevel = ParseNumber(*parsed.Value("--norm"), -120.0, 0.0, "--norm");
  const bool toPipe = IsStandardStream(outPath);
  if (parsed.Has("--progress") && parsed.Has("--no-progress")) UsageFail("give --progress or --no-progress, not both");
  const ProgressShown progressShown = CurrentVerbosity() == Verbosity::Quiet || parsed.Has("--no-progress")
                                          ? ProgressShown::Never
                                      : parsed.Has("--progress") ? ProgressShown::Always
                                                                 : ProgressShown::WhenLong;
  std::FILE* report = ReportStream();

  MachineChain chain = OpenChainOrFail(pluginPath, SupervisedOpening(CallSecondsOf(parsed)));
  for (const ChainStage& stage : chain.stages) RequireUsableLayout(*stage.library);
  const bool fromPipe = IsStandardStream(inPath);
  if (!fromPipe) RequireReadableFile(inPath, "IN");
  if (!toPipe && !nullOutput) {
    RequireWritableTarget(outPath, "OUT");
    if (!fromPipe && (inPath == outPath || SameFile(inPath, outPath))) {
      UsageFail("OUT " + Quoted(outPath) + " is the same file as IN; write the result to another file");
    }
    for (const ChainStage& stage : chain.stages) {
      if (SameFile(stage.library->path(), outPath)) UsageFail("OUT " + Quoted(outPath) + " is the plug-in itself");
    }
  }

  sound::SoundReader reader = fromPipe ? sound::SoundReader(sound::SoundReader::Stream{0}, inPath)
                                        : sound::SoundReader(inPath, inPath);
  const SF_INFO& in = reader.info();
  if (!reader.note().empty()) Say(reader.note());
  if (CurrentVerbosity() == Verbosity::Verbose) {
    const double inSeconds = static_cast<double>(reader.knownFrames()) / in.samplerate;
    std::fprintf(stderr, "reading %s: %s, %d channel%s at %d Hz, %s\n", fromPipe ? "the standard input" : Quoted(inPath).c_str(),
                 sound::DescribeFormat(in.format).c_str(), in.channels, in.channels == 1 ? "" : "s", in.samplerate,
                 reader.knownFrames() < 0 ? "a length it does not say" : Printed("%.2f s", inSeconds).c_str());
  }
  TickLength tick = ResolveTickLength(parsed, in.samplerate);
  ResolveChainSettings(chain, parsed, tick);
  const bool settingGiven = parsed.Has("--preset") || parsed.Has("--set") || parsed.Has("--design");
  // The null output is measured as float: nothing is clipped or rounded.
  int outFormat = nullOutput ? SF_FORMAT_WAV | SF_FORMAT_FLOAT : ChooseOutputFormat(outPath, in.format, parsed);
  // --rate: the machines play at the input's rate, and libsoxr takes their output to this one.
  int outRate = in.samplerate;
  if (auto rate = parsed.Value("--rate")) outRate = ParseRate(*rate, 1000, 768000, "--rate");
  if (!nullOutput) RequireWritableFormat(outPath, outFormat, in.channels, outRate);
  for (const ChainStage& stage : chain.stages) {
    // A machine of a chain given no setting of its own plays from its starting state too.
    const bool given = chain.single() ? settingGiven
                                      : std::any_of(stage.values.begin(), stage.values.end(),
                                                    [](const std::optional<uint32_t>& v) { return v.has_value(); });
    if (given) continue;
    std::string warning = StartingStateWarning(*stage.library, tick);
    if (!warning.empty()) Say(warning);
  }

  // Per channel, the chain's machines in order: channel c's stage k is machines[c][k].
  std::vector<MachineRow> machines(static_cast<std::size_t>(in.channels));
  for (MachineRow& row : machines) {
    for (ChainStage& stage : chain.stages) row.push_back(common::StartMachine(*stage.library, tick.samplesPerTick));
  }
  const std::size_t stageCount = chain.stages.size();
  int64_t quietFrames = 0;
  for (const ChainStage& stage : chain.stages) {
    quietFrames = std::max(quietFrames, QuietFramesForTail(*stage.library, stage.values, in.samplerate));
  }

  std::unique_ptr<sound::Resampler> resampler;
  if (outRate != in.samplerate) resampler = std::make_unique<sound::Resampler>(in.channels, in.samplerate, outRate);

  const int channels = in.channels;
  const int32_t blockLength = tick.samplesPerTick;
  auto tailFrames = static_cast<sf_count_t>(std::llround(tailSeconds * in.samplerate));
  const sf_count_t totalFrames = reader.knownFrames() >= 0 && !autoTail ? reader.knownFrames() + tailFrames : -1;

  // Resampled, the output's length is not known beforehand; normalised, it is written only after
  // the render, which waits in a float file in TMPDIR meanwhile.
  std::optional<SoundOutput> output;
  if (!nullOutput) output.emplace(outPath, outFormat, channels, outRate, resampler ? -1 : totalFrames);
  int keptFd = -1;
  std::optional<sound::SoundWriter> kept;
  if (normalise) {
    keptFd = common::TemporaryFile("the render kept for --norm");
    kept.emplace(keptFd, "the render kept for --norm", SF_FORMAT_W64 | SF_FORMAT_FLOAT, channels, outRate);
  }
  sound::SoundWriter* writer = kept ? &*kept : output ? &output->writer() : nullptr;
  ProgressLine progress(reader.knownFrames(), tailFrames, autoTail, in.samplerate,
                        static_cast<sf_count_t>(longFileSeconds * in.samplerate), progressShown);

  // The file is read and written in chunks of whole ticks on threads of their own, and the
  // channels' machines play on as many threads as the processors allow, so that none waits for
  // another. Machine c plays on player c % players, and a chunk is cut into ticks just as reading
  // one tick at a time would cut the file: every machine sees the same calls in the same order.
  const sf_count_t ticksPerChunk = std::max<sf_count_t>(1, (chunkTargetFrames + blockLength - 1) / blockLength);
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  const int players = std::clamp(processors - 2, 1, channels);
  RenderPipeline pipeline(reader, writer, channels, ticksPerChunk * blockLength, tailFrames, players);
  pipeline.ResampleOutput(resampler.get());
  if (autoTail) pipeline.EndTailWhenQuiet(quietFrames, quietLevel);
  std::vector<double> peaks(static_cast<std::size_t>(players), 0.0);
  // Per channel, written only by its player: frames played, samples not finite and the frame of
  // the first.
  std::vector<sf_count_t> playedFrames(static_cast<std::size_t>(channels), 0);
  std::vector<sf_count_t> nonFinite(static_cast<std::size_t>(channels), 0);
  std::vector<sf_count_t> firstNonFinite(static_cast<std::size_t>(channels), -1);
  // Each player's ticks of a chunk, for its machines to play in place where the chunk's output goes.
  const ParameterValueSet noChange;
  std::vector<std::vector<host::HostedMachine::Tick>> ticks(static_cast<std::size_t>(players));
  for (auto& list : ticks) list.reserve(static_cast<std::size_t>(ticksPerChunk));
  sf_count_t framesDone = 0;

  // One block per tick: the host writes the values (new ones on the first tick, no change on the
  // others), applies them, then has the machine process the tick's samples. In a chain each
  // machine plays the chunk in place after the one before it: it gets that one's float output as
  // its input, tick by tick as the host hands it on.
  pipeline.Run([&](int player, const RenderPipeline::Chunk& chunk) {
    // After the input, the tail: output of silence, the buffer left unread, for the first machine.
    const int32_t firstMode = chunk.tail ? ModeOutput : ModeInput | ModeOutput;
    std::vector<host::HostedMachine::Tick>& list = ticks[player];
    double peak = peaks[player];
    for (int c = player; c < channels; c += players) {
      float* out = chunk.played + c * chunk.stride;
      const float* in = chunk.interleaved + c;
      for (sf_count_t i = 0; i < chunk.frames; ++i) out[i] = in[i * channels];
      for (std::size_t k = 0; k < stageCount; ++k) {
        const ParameterValueSet* values = &chain.stages[k].values;
        const int32_t mode = k == 0 ? firstMode : ModeInput | ModeOutput;
        list.clear();
        for (sf_count_t start = 0; start < chunk.frames; start += blockLength) {
          const sf_count_t frames = std::min<sf_count_t>(blockLength, chunk.frames - start);
          list.push_back({chunk.first && start == 0 ? values : &noChange, out + start, static_cast<int32_t>(frames),
                          mode, false});
        }
        machines[c][k]->PlayTicks(list);
        // A block the machine reports as not written is silence to the host.
        for (const host::HostedMachine::Tick& tick : list) {
          if (!tick.written) std::fill(tick.samples, tick.samples + tick.count, 0.0f);
        }
      }
      if (gain != 1.0f) {
        for (sf_count_t i = 0; i < chunk.frames; ++i) out[i] *= gain;
      }
      // The chunk's peak of the finite samples in a local of the loop, so that it stays in a
      // register, without a library call per sample. A NaN or an infinity fails the test for
      // finite and is counted instead.
      float chunkPeak = 0.0f;
      sf_count_t chunkNonFinite = 0;
      for (sf_count_t i = 0; i < chunk.frames; ++i) {
        const float magnitude = std::fabs(out[i]);
        const bool finite = magnitude <= std::numeric_limits<float>::max();
        chunkNonFinite += !finite;
        chunkPeak = finite && magnitude > chunkPeak ? magnitude : chunkPeak;
      }
      peak = std::fmax(peak, chunkPeak);
      if (chunkNonFinite != 0) [[unlikely]] {
        if (nonFinite[c] == 0) {
          sf_count_t i = 0;
          while (std::isfinite(out[i])) ++i;
          firstNonFinite[c] = playedFrames[c] + i;
        }
        nonFinite[c] += chunkNonFinite;
      }
      playedFrames[c] += chunk.frames;
    }
    peaks[player] = peak;
    if (player == 0) {
      framesDone += chunk.frames;
      progress.Update(framesDone);
    }
  });
  double peak = *std::max_element(peaks.begin(), peaks.end());
  float normGain = 1.0f;
  if (kept) {
    kept->Close();
    const std::string keptPath = "/proc/self/fd/" + std::to_string(keptFd);
    const double keptPeak = ScaledCopy(keptPath, 1.0f, nullptr);
    if (keptPeak > 0.0) normGain = static_cast<float>(std::pow(10.0, normLevel / 20.0) / keptPeak);
    peak = ScaledCopy(keptPath, normGain, output ? &output->writer() : nullptr);
  }
  if (output) output->Commit();
  // The players run ahead of the writer, which ends a tail that has gone quiet: the last line
  // gives what was written, at the machines' rate.
  framesDone = pipeline.framesWritten();
  progress.Finish(std::llround(static_cast<double>(framesDone) * in.samplerate / outRate));
  const double renderSeconds = progress.Elapsed();

  sf_count_t firstFrame = -1;
  for (sf_count_t frame : firstNonFinite) {
    if (frame >= 0 && (firstFrame < 0 || frame < firstFrame)) firstFrame = frame;
  }
  char peakText[64];
  const char* const of = firstFrame >= 0 ? " of the finite samples" : "";
  if (peak > 0.0) {
    std::snprintf(peakText, sizeof peakText, "peak%s %+.1f dBFS", of, 20.0 * std::log10(peak));
  } else {
    std::snprintf(peakText, sizeof peakText, firstFrame >= 0 ? "the finite samples silent" : "silent");
  }
  const std::string resampled =
      resampler ? " (from the machines' " + std::to_string(in.samplerate) + " Hz by libsoxr)" : std::string();
  if (report == nullptr) return 0;
  std::string after;
  if (gain != 1.0f) after += Printed(", after a gain of %+.1f dB", 20.0 * std::log10(gain));
  if (normalise && normGain != 1.0f) after += Printed(", normalised by %+.1f dB", 20.0 * std::log10(normGain));
  const std::string format = nullOutput ? std::string() : ", " + sound::DescribeFormat(outFormat);
  std::fprintf(report, "rendered %s: %d channel%s at %d Hz%s, %.2f s%s, %s%s\n",
               nullOutput ? "to nothing (-n)" : toPipe ? "to the standard output" : Quoted(outPath).c_str(), channels,
               channels == 1 ? "" : "s", outRate, resampled.c_str(), static_cast<double>(framesDone) / outRate,
               format.c_str(), peakText, after.c_str());
  if (chain.single()) {
    std::fprintf(report, "through %s, one machine per channel, %s:\n",
                 PluginText(chain.stages[0].library->descriptor().name).c_str(), tick.description.c_str());
  } else {
    std::fprintf(report, "through the chain %s, one per channel, %s:\n", chain.Addresses().c_str(),
                 tick.description.c_str());
  }
  for (std::size_t k = 0; k < stageCount; ++k) {
    const ChainStage& stage = chain.stages[k];
    if (!chain.single()) {
      std::fprintf(report, "%s: %s\n", stage.address.c_str(), PluginText(stage.library->descriptor().name).c_str());
    }
    std::fputs(DescribeSettings(*stage.library, *machines[0][k], stage.values).c_str(), report);
    for (const std::string& note : stage.notes) std::fprintf(report, "  %s\n", note.c_str());
  }
  if (CurrentVerbosity() == Verbosity::Verbose) {
    const double sound = static_cast<double>(playedFrames[0]) / in.samplerate;
    std::fprintf(stderr, "played %.2f s in %.2f s, %.1fx real time, on %d player thread%s\n", sound, renderSeconds,
                 renderSeconds > 0 ? sound / renderSeconds : 0.0, players, players == 1 ? "" : "s");
  }
  if (firstFrame >= 0) {
    std::fputs(NonFiniteWarning(nonFinite, firstFrame, in.samplerate, outFormat).c_str(), stderr);
  }
  int subtype = outFormat & SF_FORMAT_SUBMASK;
  if (peak > 1.0 && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE) {
    std::fprintf(stderr, "yorl-host: warning: the output goes beyond full scale and is clipped in %s; %s keeps it whole\n",
                 sound::DescribeFormat(outFormat).c_str(), sound::IsLossy(outFormat) ? "a WAV in float" : "--encoding float");
  } else if (peak > 1.0) {
    std::fprintf(stderr, "yorl-host: warning: the output peaks at %+.1f dBFS, above full scale; a player or a "
                 "later conversion to PCM will clip it\n", 20.0 * std::log10(peak));
  }
  if (!parsed.Has("--tail")) {
    // What the machines would play on after the end, heard on machines that are done with.
    const double after = PeakAfterTheEnd(machines, quietFrames, std::max(blockLength, probeBlockFrames));
    if (after > stillRingingLevel) {
      std::fprintf(stderr, "yorl-host: warning: the %s still sounds at the end (%+.1f dBFS after it); --tail "
                   "auto plays on until it has died away\n", chain.single() ? "machine" : "chain", 20.0 * std::log10(after));
    }
  }
  return 0;
}

constexpr Operand renderOperands[] = {pluginOperand, chainOperand};
constexpr auto renderOptions = JoinOptions(
    SettingOptions("sets one parameter, over the preset; VALUE is a raw value within its\n"
                   "range (a bare whole number, or #4096), a quantity in a unit: 125ms,\n"
                   "0.5sec, 4410frames, 2ticks, 1beat, 60%, -6dB, 0.5x, 1.0 for a coefficient,\n"
                   "or a text as the machine shows it (\"50.0%\"); names in any case, with\n"
                   "spaces, dashes or underscores alike (delta_t)"),
    timingOptions,
    std::array<Option, 2>{{{.name = "--tail", .value = "SECONDS",
                            .help = "plays on after IN ends, so that echoes ring out, 0 to 600 s (0), as\n"
                                    "5, 5s, 500ms or 0:05; auto plays on until the output has stayed below -120 dBFS for a second\n"
                                    "(and for the longest delay of the setting), at most 60 s",
                            .usageValue = "SECONDS|auto"},
                           {.name = "--rate", .value = "HZ",
                            .help = "OUT's sample rate, 1000 to 768000 (48000 or 48k): the machines play at\n"
                                    "IN's rate and libsoxr (very high quality) resamples what they give;\n"
                                    "IN's rate unless given. Opus takes 8000, 12000, 16000, 24000 or 48000",
                            .shortName = "-r"}}},
    formatOptions,
    std::array<Option, 2>{{{.name = "--progress", .value = nullptr,
                            .help = "shows the progress line, with the speed and the time left, whatever\n"
                                    "the standard error is and however short the render (as SoX's -S); by\n"
                                    "default only on a terminal, for a render of more than 20 s",
                            .shortName = "-S"},
                           {.name = "--no-progress", .value = nullptr, .help = "shows no progress line",
                            .join = UsageJoin::Alternative}}},
    verbosityOptions,
    std::array<Option, 1>{{{.name = "--jobs", .value = "N",
                            .help = "with more than one IN, or a folder as OUT, renders N files at once,\n"
                                    "1 to 64 (1)",
                            .shortName = "-j"}}},
    std::array<Option, 3>{{{.name = "--gain", .value = "DB",
                            .help = "multiplies the chain's output by this gain, -120 to 60 dB, in float\n"
                                    "before it is written"},
                           {.name = "--norm", .value = "DBFS",
                            .help = "scales the chain's output, in float, so that its peak is DBFS,\n"
                                    "-120 to 0 (0): for the settings that reach past full scale. The\n"
                                    "render waits in TMPDIR until its peak is known",
                            .optionalValue = true},
                           {.name = "--null", .value = nullptr,
                            .help = "in OUT's place, as SoX's -n: plays and measures, and writes nothing",
                            .shortName = "-n"}}},
    callLimitOptions);

}  // namespace

constexpr Command renderCommand = {
    .name = "render",
    .summary = "plays IN through one machine per channel into OUT",
    .operands = "PLUGIN IN... OUT",
    .description =
        "Plays IN through one machine per channel, one block per tick, and prints the machine's texts\n"
        "for the settings. IN is any file that libsndfile reads: WAV, FLAC, AIFF, Ogg Vorbis, Opus,\n"
        "MP3, CAF, W64, RF64 and more. OUT has IN's format unless its extension, --format or\n"
        "--encoding chooses another; a lossy IN gives a float WAV. Ogg Vorbis, Opus (at 8, 12, 16, 24\n"
        "or 48 kHz) and MP3 output is lossy: not bit-exact. A cut or damaged IN is refused. OUT is\n"
        "written to a temporary file and renamed when complete, so a failed or interrupted render\n"
        "leaves nothing half-written. With more than one IN, or a folder as OUT, each IN is rendered\n"
        "into that folder under its own name (with --format's extension where given), never over an\n"
        "IN, one line each; a file that fails is named, the others are still rendered, and the exit\n"
        "status is then 1. The summary, notes and warnings go to the standard error, and\n"
        "so does the progress line: on a terminal, for a render of more than 20 s, with the speed\n"
        "(times real time) and the time left.",
    .described = renderOperands,
    .options = renderOptions,
    .run = &RunRender,
};

}  // namespace yorl::cli

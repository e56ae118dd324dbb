// yorl-host synth drums|sweep OUT: test signals to play through the machines, made here.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "yorl-host/cli/atomic_output.h"
#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/output_format.h"
#include "yorl-host/cli/output_target.h"
#include "yorl-host/sound/format_policy.h"
#include "yorl-host/sound/sound_writer.h"

namespace yorl::cli {
namespace {

constexpr double twoPi = 2.0 * std::numbers::pi;

// Reproducible white noise in -1..1.
class Noise {
 public:
  // A 32-bit xorshift: the state starts nonzero and so never becomes zero, where it would stick.
  // Dividing by 2^31 and taking 1 off maps it to between -1 and 1; a state of 2^31 gives 0. The
  // fixed start makes each run yield the same sequence.
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  uint32_t state_ = 0x2545f491u;
};

struct Signal {
  int channels;
  std::vector<float> samples;  // interleaved
};

// Adds one hit, panned by `gains` (left, right), starting at `startSeconds`.
template <class Voice>
void AddHit(std::vector<double>& left, std::vector<double>& right, double rate, double startSeconds,
            double lengthSeconds, double leftGain, double rightGain, Voice voice) {
  auto start = static_cast<std::size_t>(startSeconds * rate);
  auto length = static_cast<std::size_t>(lengthSeconds * rate);
  // A hit that would run past the buffer's end is cut there. The voice is called once per sample
  // in time order, which lets the voices below keep a phase or earlier samples between calls.
  for (std::size_t i = 0; i < length && start + i < left.size(); ++i) {
    double v = voice(static_cast<double>(i) / rate);
    left[start + i] += leftGain * v;
    right[start + i] += rightGain * v;
  }
}

// Two bars at 120 BPM of kick, snare and hi-hat, then silence for the echoes to ring out.
Signal Drums(double rate) {
  const double beat = 0.5;
  auto total = static_cast<std::size_t>(6.5 * rate);
  std::vector<double> left(total), right(total);
  // All the voices draw from this one sequence, so changing the order of the loops, or a hit's
  // length, changes the noise in the hits made after it.
  Noise noise;
  for (double at : {0.0, 1.5, 2.0, 4.0, 5.5, 6.0}) {
    // Summed step by step because the pitch moves: the sine of the current frequency times t would
    // not follow the intended glide. Each hit starts again from zero.
    double phase = 0.0;
    AddHit(left, right, rate, at * beat, 0.6, 1.0, 1.0, [&](double t) {
      // Pitch falling from 120 Hz to 45 Hz, and a short click on the attack.
      phase += twoPi * (45.0 + 75.0 * std::exp(-t / 0.04)) / rate;
      return std::exp(-t / 0.25) * std::sin(phase) + 0.3 * std::exp(-t / 0.002) * noise.Next();
    });
  }
  for (double at : {1.0, 3.0, 5.0, 7.0}) {
    double previous = 0.0;
    AddHit(left, right, rate, at * beat, 0.4, 0.9, 0.7, [&](double t) {
      double n = noise.Next();
      // The gain runs from 0.4 at the lowest frequencies to 1.6 at half the sample rate.
      double bright = n - 0.6 * previous;  // tilted towards the highs
      previous = n;
      return 0.55 * std::exp(-t / 0.07) * bright + 0.5 * std::exp(-t / 0.08) * std::sin(twoPi * 185.0 * t);
    });
  }
  // Sixteen steps of 0.25 s fill the 4 s of two bars, with the on-beat ones louder. The last hit
  // starts at 3.75 s and ends at 3.9 s, which leaves about 2.6 s of silence in the 6.5 s buffer.
  for (int eighth = 0; eighth < 16; ++eighth) {
    double accent = eighth % 2 == 0 ? 0.4 : 0.25;
    double x1 = 0.0, x2 = 0.0;
    AddHit(left, right, rate, eighth * beat / 2.0, 0.15, 0.55, 0.9, [&](double t) {
      double n = noise.Next();
      double high = n - 2.0 * x1 + x2;  // second difference: only the top of the spectrum
      x2 = x1;
      x1 = n;
      return accent * 0.5 * std::exp(-t / 0.02) * high;
    });
  }
  double peak = 0.0;
  // One peak for both sides keeps the panning as mixed; the loudest sample ends up at 0.7 of full
  // scale.
  for (std::size_t i = 0; i < total; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  Signal signal{2, std::vector<float>(2 * total)};
  for (std::size_t i = 0; i < total; ++i) {
    signal.samples[2 * i] = static_cast<float>(0.7 * left[i] / peak);
    signal.samples[2 * i + 1] = static_cast<float>(0.7 * right[i] / peak);
  }
  return signal;
}

// A band-limited sawtooth (polyBLEP) sweeping from 40 Hz to 8 kHz in 5 s, then 1.5 s of silence.
Signal Sweep(double rate) {
  const double seconds = 5.0;
  auto sweepLength = static_cast<std::size_t>(seconds * rate);
  // The vector starts as zeros and the loop below stops at sweepLength, so the last 1.5 s stay
  // silent.
  Signal signal{1, std::vector<float>(static_cast<std::size_t>((seconds + 1.5) * rate))};
  // The correction that rounds off the saw's jump, for the sample on either side of the wrap; t is
  // the phase in 0..1 and dt its step per sample. With dt 0.1, a phase of 0.95 gives 0.25 and
  // turns 0.9 into 0.65, and a phase of 0.05 gives -0.25 and turns -0.9 into -0.65.
  auto blep = [](double t, double dt) {
    if (t < dt) {
      t /= dt;
      return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
      t = (t - 1.0) / dt;
      return t * t + t + t + 1.0;
    }
    return 0.0;
  };
  double phase = 0.0;
  for (std::size_t i = 0; i < sweepLength; ++i) {
    double t = static_cast<double>(i) / rate;
    // Exponential, so that each octave takes the same time: 40 Hz at the start, about 566 Hz at
    // 2.5 s, and just short of 8 kHz at the end.
    double dt = 40.0 * std::pow(200.0, t / seconds) / rate;
    double saw = 2.0 * phase - 1.0 - blep(phase, dt);
    // Linear ramps of 10 ms at both ends, so that the sweep does not start or stop with a click.
    double fade = std::min({1.0, t / 0.01, (seconds - t) / 0.01});
    signal.samples[i] = static_cast<float>(0.5 * fade * saw);
    phase += dt;
    // One subtraction is enough: the frequency stays below 8 kHz and the rate is at least 8000, so
    // dt is below 1.
    if (phase >= 1.0) phase -= 1.0;
  }
  return signal;
}

int RunSynth(const ParsedArguments& parsed) {
  if (parsed.positionals.size() != 2) UsageFail("synth needs drums or sweep, then OUT");
  SetVerbosity(parsed);
  const std::string& kind = parsed.positionals[0];
  const std::string& outPath = parsed.positionals[1];
  if (kind != "drums" && kind != "sweep") UsageFail("synth makes drums or sweep, not " + Quoted(kind));
  int rate = ParseRate(parsed.Value("--rate").value_or("44100"), 8000, 192000, "--rate");
  if (!IsStandardStream(outPath)) RequireWritableTarget(outPath, "OUT");
  int format = ChooseOutputFormat(outPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, parsed);

  Signal signal = kind == "drums" ? Drums(rate) : Sweep(rate);
  // Needs the channel count, which is known only once the signal is made; the checks above it come
  // first so that a wrong argument fails before that work.
  RequireWritableFormat(outPath, format, signal.channels, rate);
  const auto frames = static_cast<sf_count_t>(signal.samples.size() / signal.channels);
  SoundOutput output(outPath, format, signal.channels, rate, frames);
  output.writer().Write(signal.samples.data(), frames);
  output.Commit();
  // The summary comes after the commit, so it is not printed when writing or committing throws. No
  // report stream means no summary.
  if (ReportStream() == nullptr) return 0;
  std::fprintf(ReportStream(), "wrote %s: %s, %d channel%s at %d Hz, %.2f s, %s\n",
              IsStandardStream(outPath) ? "to the standard output" : Quoted(outPath).c_str(), kind.c_str(),
              signal.channels, signal.channels == 1 ? "" : "s", rate,
              static_cast<double>(signal.samples.size() / signal.channels) / rate, sound::DescribeFormat(format).c_str());
  return 0;
}

// The range and default in this help text repeat what RunSynth passes to ParseRate, so they have
// to change together.
constexpr auto synthOptions = JoinOptions(
    std::array<Option, 1>{{{.name = "--rate", .value = "HZ", .help = "the sample rate, 8000 to 192000 (44100)", .shortName = "-r"}}},
    formatOptions, verbosityOptions);

}  // namespace

// The lengths, tempo and sweep range in the description are written out by hand from Drums and
// Sweep and do not follow changes made there.
constexpr Command synthCommand = {
    .name = "synth",
    .summary = "writes a test signal to play through a machine",
    .operands = "drums|sweep OUT",
    .description = "Writes a test signal, a WAV of 16-bit PCM unless OUT's extension, --format or --encoding\n"
                   "chooses another: drums, 6.5 s in stereo, two bars of kick, snare and hi-hat at 120 BPM; or\n"
                   "sweep, 6.5 s in mono, a sawtooth gliding from 40 Hz to 8 kHz. Each ends in silence for the\n"
                   "echoes to ring out. OUT - writes it to the standard output (a WAV unless --format says\n"
                   "otherwise). The summary goes to the standard error.",
    .described = {},
    .options = synthOptions,
    .run = &RunSynth,
};

}  // namespace yorl::cli

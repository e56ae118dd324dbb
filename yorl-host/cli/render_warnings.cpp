/*
 * Works out how loud a machine's starting state is, how long silence must last before a tail may
 * end, and what still sounds once the input is over. The first is measured on a machine started
 * just for that, and the second comes from declared delays without playing anything. The peak is
 * found by playing the caller's own machines on, which moves their state, so it belongs after the
 * render's last sound.
 */
#include "yorl-host/cli/render_warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core/named_settings.h"
#include "yorl-host/plot/response.h"
#include "yorl-host/plot/svg_plot.h"

namespace yorl::cli {

std::string StartingStateWarning(host::PluginLibrary& library, const TickLength& tick) {
  // As plot measures it, so that the two give the same figure.
  const int32_t probeBlock = std::max(tick.samplesPerTick, probeBlockFrames);
  auto machine = common::StartMachine(library, tick.samplesPerTick);
  std::vector<double> response = plot::MeasureImpulseResponse(*machine, {}, probeBlock, plot::ResponseLength);
  bool finite = true;
  for (double r : response) finite = finite && std::isfinite(r);
  const plot::MagnitudeBand loudest = finite ? plot::LoudestBand(plot::PlottedMagnitudeResponse(response, tick.sampleRate))
                                             : plot::MagnitudeBand{};
  // A response holding an infinity or NaN never takes this exit, so it is reported as not
  // settling.
  if (finite && loudest.highDb <= loudStartDb) return "";
  std::string name = PluginText(library.descriptor().name);
  std::string how = "--set NAME=VALUE";
  std::span<const NamedSetting> presets = host::NamedSettingsFor(library.descriptor());
  if (!presets.empty()) how = "--preset " + std::string(presets.front().name) + " (see info for the others) or " + how;
  char gain[96];
  if (finite) {
    std::snprintf(gain, sizeof gain, "gains up to %+.1f dB near %.0f Hz", loudest.highDb, loudest.frequency);
  } else {
    std::snprintf(gain, sizeof gain, "does not settle");
  }
  return "yorl-host: note: " + name + " plays from its starting state, which " + gain + "; " + how +
         " plays from another\n";
}

int64_t QuietFramesForTail(const host::PluginLibrary& library, const common::ParameterValueSet& values, int sampleRate) {
  double longest = 0;
  std::span<const ParameterQuantity> quantities = host::QuantitiesFor(library.descriptor());
  for (std::size_t i = 0; i < quantities.size() && i < library.fields().size(); ++i) {
    if (quantities[i].kind != QuantityKind::DelaySamples) continue;
    // A value that is missing or left empty counts as the field's default.
    uint32_t raw = i < values.size() && values[i] ? *values[i]
                                                  : static_cast<uint32_t>(library.fields()[i].descriptor->defaultValue);
    longest = std::max(longest, QuantityOfRaw(quantities[i], raw));
  }
  // One sample more than the longest delay, so that an echo arriving that late still falls inside
  // the window: at 44100 Hz a delay of 60000 samples gives 60001, while one of 2000 gives 44100.
  return std::max<int64_t>(sampleRate, static_cast<int64_t>(longest) + 1);
}

double PeakAfterTheEnd(std::vector<MachineRow>& channels, int64_t frames, int32_t blockFrames) {
  // The cap is 132300 frames whatever the sample rate, so about 1.4 s at 96 kHz.
  frames = std::min<int64_t>(frames, 3 * 44100);
  std::vector<float> block(static_cast<std::size_t>(blockFrames));
  double peak = 0;
  for (MachineRow& row : channels) {
    for (int64_t done = 0; done < frames; done += blockFrames) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(blockFrames, frames - done));
      std::fill(block.begin(), block.end(), 0.0f);
      // The first machine plays with no input; each after it takes the one before's output.
      for (std::size_t k = 0; k < row.size(); ++k) {
        row[k]->Apply({});
        // A false return counts as silence, which the next machine in the row then takes as its
        // input.
        if (!row[k]->ProcessBlock(block.data(), count, k == 0 ? ModeOutput : ModeInput | ModeOutput)) {
          std::fill(block.begin(), block.end(), 0.0f);
        }
      }
      for (int32_t i = 0; i < count; ++i) {
        const double magnitude = std::fabs(block[static_cast<std::size_t>(i)]);
        // The 1e30 stays to the end, since fmax with any ordinary sample keeps it.
        peak = std::isfinite(magnitude) ? std::fmax(peak, magnitude) : 1e30;
      }
    }
  }
  return peak;
}

}  // namespace yorl::cli

// yorl-host plot PLUGIN OUT.svg: the machine's impulse and magnitude responses at given settings.
#include <cmath>
#include <cstdio>

#include "yorl-host/cli/atomic_output.h"
#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/parameter_settings.h"
#include "yorl-host/cli/plugin_loading.h"
#include "yorl-host/common/machine_start.h"
#include "yorl-host/plot/response.h"
#include "yorl-host/plot/svg_plot.h"

namespace yorl::cli {
namespace {

// Long enough for the farthest echo that a machine of this interface is likely to hold
// (some 8 s at 44.1 kHz) and for a resonance near the unit circle to die away.
constexpr std::size_t responseLength = 1u << 20;

int RunPlot(const ParsedArguments& parsed) {
  if (parsed.positionals.size() != 2) UsageFail("plot needs PLUGIN OUT.svg");
  const std::string& pluginPath = parsed.positionals[0];
  const std::string& outPath = parsed.positionals[1];
  double sampleRate = 44100.0;
  if (auto rate = parsed.Value("--rate")) sampleRate = static_cast<double>(ParseInteger(*rate, 1000, 768000, "--rate"));

  auto library = OpenPluginOrFail(pluginPath);
  RequireUsableLayout(*library);
  RequireWritableTarget(outPath, "OUT");
  if (SameFile(pluginPath, outPath)) Fail("OUT " + Quoted(outPath) + " is the plug-in itself");
  TickLength tick = ResolveTickLength(parsed, sampleRate);
  ParameterValueSet values = ResolveSettings(*library, parsed, tick.samplesPerTick);

  auto machine = common::StartMachine(*library, tick.samplesPerTick);
  std::vector<double> response = plot::MeasureImpulseResponse(*machine, values, tick.samplesPerTick, responseLength);
  for (std::size_t i = 0; i < response.size(); ++i) {
    if (!std::isfinite(response[i])) {
      Fail("the impulse response of " + PluginText(library->descriptor().name) + " is not finite from sample " +
           std::to_string(i) + " on");
    }
  }

  plot::PlotPicture picture;
  picture.title = PluginText(library->descriptor().name);
  for (int i = 0; i < static_cast<int>(library->fields().size()); ++i) {
    auto text = machine->ParameterText(i);
    picture.settings += (i == 0 ? "" : ",  ") + PluginText(library->fields()[i].descriptor->name) + " = " +
                        (text ? PluginText(text->c_str(), 16) : "(no text)");
  }
  picture.sampleRate = sampleRate;
  picture.lowHz = 20.0;
  picture.highHz = sampleRate / 2.0;
  picture.bands = plot::MagnitudeResponse(response, sampleRate, picture.lowHz, picture.highHz, plot::PlotColumns);
  std::size_t shown = plot::ShownLength(response);
  char conditions[256];
  std::string timing = tick.description;
  if (timing.find(" Hz") == std::string::npos) timing += " at " + std::to_string(static_cast<int>(sampleRate)) + " Hz";
  std::snprintf(conditions, sizeof conditions, "%s; the first %zu samples of the response are shown",
                timing.c_str(), shown);
  picture.conditions = conditions;
  picture.response.assign(response.begin(), response.begin() + static_cast<std::ptrdiff_t>(shown));

  AtomicOutput output(outPath);
  output.Write(plot::RenderPlotSvg(picture));
  output.Commit();

  const plot::MagnitudeBand* loudest = &picture.bands.front();
  for (const plot::MagnitudeBand& b : picture.bands) {
    if (b.highDb > loudest->highDb) loudest = &b;
  }
  std::printf("plotted %s: impulse response over %.1f ms, magnitude peak %+.1f dB near %.0f Hz\n",
              Quoted(outPath).c_str(), 1000.0 * static_cast<double>(shown) / sampleRate, loudest->highDb,
              loudest->frequency);
  std::printf("%s at %s:\n", picture.title.c_str(), tick.description.c_str());
  std::fputs(DescribeSettings(*library, *machine, values).c_str(), stdout);
  return 0;
}

constexpr Operand plotOperands[] = {pluginOperand};
constexpr auto plotOptions = JoinOptions(
    SettingOptions("sets one parameter, over the preset, as for render"),
    std::array<Option, 1>{{{.name = "--rate", .value = "HZ", .help = "the sample rate, 1000 to 768000 (44100)"}}},
    timingOptions);

}  // namespace

constexpr Command plotCommand = {
    .name = "plot",
    .summary = "the impulse and magnitude response at those settings",
    .operands = "PLUGIN OUT.svg",
    .description = "Draws the machine's impulse response and its magnitude response (dB from 20 Hz to half the\n"
                   "sample rate) at the settings into an SVG picture.",
    .described = plotOperands,
    .options = plotOptions,
    .run = &RunPlot,
};

}  // namespace yorl::cli

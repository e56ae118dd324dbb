// yorl-host plot PLUGIN OUT.svg: the machine's impulse and magnitude responses at given settings.
#include <cmath>
#include <cstdio>

#include <cctype>

#include "yorl-host/cli/atomic_output.h"
#include "yorl-host/cli/commands.h"
#include "yorl-host/cli/machine_chain.h"
#include "yorl-host/cli/output_target.h"
#include "yorl-host/cli/parameter_settings.h"
#include "yorl-host/cli/plugin_loading.h"
#include "yorl-host/cli/quantity_units.h"
#include "yorl-host/common/machine_start.h"
#include "host/core/named_settings.h"
#include "yorl-host/plot/response.h"
#include "yorl-host/plot/svg_plot.h"
#if !defined(_WIN32)
#include "yorl-host/plot/png_picture.h"
#endif

namespace yorl::cli {
namespace {

enum class PictureFormat { Svg, Png };

// By OUT's extension; "-" is an SVG on the standard output.
PictureFormat PictureFormatOf(const std::string& path) {
  // Tested first, because "-" has no extension and would be refused below.
  if (IsStandardStream(path)) return PictureFormat::Svg;
  std::size_t dot = path.find_last_of('.');
  std::size_t slash = path.find_last_of("/\\");
  // A dot counts only when it stands after the last slash: "out.d/plot" has its dot at 3 and its
  // slash at 5, so its extension is empty and the name is refused, while "a/b.PNG" gives "PNG".
  std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // the bytes of a UTF-8 name can be where char is signed.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "svg") return PictureFormat::Svg;
#if !defined(_WIN32)
  if (extension == "png") return PictureFormat::Png;
  UsageFail("plot writes OUT.svg, OUT.png or - (an SVG on the standard output), not " + Quoted(path));
#else
  if (extension == "png") UsageFail("yorl-host.exe writes SVG pictures only; yorl-host on Linux writes PNG too");
  UsageFail("plot writes OUT.svg or - (an SVG on the standard output), not " + Quoted(path));
#endif
}

// Lets RunPlot treat both formats alike on every platform, since png_picture.h is included only
// off Windows.
std::string PngOf(const std::string& svg) {
#if defined(_WIN32)
  return svg;  // not reached: PictureFormatOf refuses .png here
#else
  return plot::SvgToPng(svg);
#endif
}

// Goes from checks to measuring to drawing to reporting. Arguments, layouts and the target are
// checked before a machine starts, and the output is opened only once the response is known to be
// finite, so an earlier failure leaves OUT alone.
int RunPlot(const ParsedArguments& parsed) {
  if (parsed.positionals.size() != 2) UsageFail("plot needs PLUGIN OUT.svg");
  const std::string& pluginPath = parsed.positionals[0];
  const std::string& outPath = parsed.positionals[1];
  // Settled before the chain is opened, so a wrong extension is reported without loading a
  // plug-in.
  const PictureFormat format = PictureFormatOf(outPath);
  double sampleRate = 44100.0;
  if (auto rate = parsed.Value("--rate")) sampleRate = ParseRate(*rate, 1000, 768000, "--rate");

  // For a native plug-in the rest of the command runs in a supervised child from here on, under
  // the --timeout limit for each call.
  MachineChain chain = OpenChainOrFail(pluginPath, SupervisedOpening(CallSecondsOf(parsed)));
  // Must come before the settings are resolved and played: a stage whose value block cannot be
  // written ends the command here.
  for (const ChainStage& stage : chain.stages) RequireUsableLayout(*stage.library);
  if (!IsStandardStream(outPath)) {
    RequireWritableTarget(outPath, "OUT");
    for (const ChainStage& stage : chain.stages) {
      // Compared with every stage of the chain, not just the first, because writing the picture
      // would replace that plug-in's file.
      if (SameFile(stage.library->path(), outPath)) UsageFail("OUT " + Quoted(outPath) + " is the plug-in itself");
    }
  }
  std::FILE* report = ReportStream();
  TickLength tick = ResolveTickLength(parsed, sampleRate);
  // Must come before the loop below, which copies each stage's values.
  ResolveChainSettings(chain, parsed, tick);

  // machines owns the running machines and played borrows them. The borrowed pointers stay valid
  // while the vector grows, since only the unique_ptrs move. Both, and values, share the index of
  // chain.stages.
  std::vector<std::unique_ptr<host::HostedMachine>> machines;
  std::vector<host::HostedMachine*> played;
  std::vector<ParameterValueSet> values;
  for (const ChainStage& stage : chain.stages) {
    machines.push_back(common::StartMachine(*stage.library, tick.samplesPerTick));
    played.push_back(machines.back().get());
    values.push_back(stage.values);
  }
  std::vector<double> response = plot::MeasureImpulseResponse(played, values, tick.samplesPerTick, plot::ResponseLength);
  const std::string title = chain.single() ? PluginText(chain.stages[0].library->descriptor().name)
                                           : "the chain " + chain.Addresses();
  for (std::size_t i = 0; i < response.size(); ++i) {
    // One NaN or infinity would spoil the magnitudes and the scales drawn from them, so the first
    // such sample ends the command.
    if (!std::isfinite(response[i])) {
      Fail("the impulse response of " + title + " is not finite from sample " + std::to_string(i) + " on");
    }
  }

  plot::PlotPicture picture;
  picture.title = title;
  for (std::size_t k = 0; k < chain.stages.size(); ++k) {
    const host::PluginLibrary& library = *chain.stages[k].library;
    const ParameterValueSet& stageValues = values[k];
    // This list may be shorter than the plug-in's fields, so the index is checked against it, and
    // against the stage's values, before either is read.
    std::span<const ParameterQuantity> quantities = host::QuantitiesFor(library.descriptor());
    // In a chain each stage opens with its address, and "; " parts it from the stage before; a
    // single machine needs neither.
    if (!chain.single()) picture.settings += (k == 0 ? "" : ";  ") + chain.stages[k].address + ": ";
    for (int i = 0; i < static_cast<int>(library.fields().size()); ++i) {
      // Asked of the machine that was played, so the caption shows the setting in the machine's
      // own words.
      auto text = machines[k]->ParameterText(i);
      picture.settings += (i == 0 ? "" : ",  ") + PluginText(library.fields()[i].descriptor->name) + " = " +
                          (text ? PluginText(text->c_str(), 16) : "(no text)");
      // The quantity beside a time or a gain, where the raw value is known.
      if (i < static_cast<int>(quantities.size()) && i < static_cast<int>(stageValues.size()) && stageValues[i] &&
          quantities[i].kind != QuantityKind::Coefficient) {
        const QuantityScale scale{tick.sampleRate, tick.samplesPerTick, tick.ticksPerBeat};
        std::string shown = QuantityDescription(quantities[i], QuantityOfRaw(quantities[i], *stageValues[i]), scale);
        // Drops the half the machine has already said. With the text "250.0 ms" and the
        // description "250.0 ms = 11025 samples", only "11025 samples" is added. The search for "
        // = " relies on QuantityDescription giving two halves for delays and gains; coefficients,
        // which have one, are excluded above.
        if (text && shown.rfind(PluginText(text->c_str(), 16), 0) == 0) shown = shown.substr(shown.find(" = ") + 3);
        picture.settings += " (" + shown + ")";
      }
    }
  }
  picture.sampleRate = sampleRate;
  picture.lowHz = plot::PlotLowHz;
  picture.highHz = sampleRate / 2.0;
  // Computed from the whole response, although the picture draws only its first part.
  picture.bands = plot::PlottedMagnitudeResponse(response, sampleRate);
  std::size_t shown = plot::ShownLength(response);
  char conditions[256];
  std::string timing = tick.description;
  // The rate is added only when the tick's description does not name one already; the cast drops
  // any fraction of a hertz.
  if (timing.find(" Hz") == std::string::npos) timing += " at " + std::to_string(static_cast<int>(sampleRate)) + " Hz";
  std::snprintf(conditions, sizeof conditions, "%s; the first %zu samples of the response are shown",
                timing.c_str(), shown);
  picture.conditions = conditions;
  // ShownLength must not exceed the response's size, or this range would run past its end.
  picture.response.assign(response.begin(), response.begin() + static_cast<std::ptrdiff_t>(shown));

  OutputTarget output(outPath);
  const std::string svg = plot::RenderPlotSvg(picture);
  // The PNG is made from the same SVG text, so both formats show the same drawing.
  output.Write(format == PictureFormat::Png ? PngOf(svg) : svg);
  output.Commit();

  const plot::MagnitudeBand loudest = plot::LoudestBand(picture.bands);
  // The duration is that of the part shown: 4410 samples at 44100 Hz print as 100.0 ms.
  std::fprintf(report, "plotted %s: impulse response over %.1f ms, magnitude peak %+.1f dB near %.0f Hz\n",
               IsStandardStream(outPath) ? "to the standard output" : Quoted(outPath).c_str(),
               1000.0 * static_cast<double>(shown) / sampleRate, loudest.highDb, loudest.frequency);
  std::fprintf(report, "%s at %s:\n", picture.title.c_str(), tick.description.c_str());
  for (std::size_t k = 0; k < chain.stages.size(); ++k) {
    const ChainStage& stage = chain.stages[k];
    if (!chain.single()) {
      std::fprintf(report, "%s: %s\n", stage.address.c_str(), PluginText(stage.library->descriptor().name).c_str());
    }
    std::fputs(DescribeSettings(*stage.library, *machines[k], stage.values).c_str(), report);
    for (const std::string& note : stage.notes) std::fprintf(report, "  %s\n", note.c_str());
  }
  return 0;
}

constexpr Operand plotOperands[] = {pluginOperand, chainOperand};
// The bounds and the default in the help of --rate repeat those in RunPlot, so the two must be
// changed together. callLimitOptions brings the --timeout that CallSecondsOf reads.
constexpr auto plotOptions = JoinOptions(
    SettingOptions("sets one parameter, over the preset, as for render"),
    std::array<Option, 1>{{{.name = "--rate", .value = "HZ", .help = "the sample rate, 1000 to 768000 (44100)", .shortName = "-r"}}},
    timingOptions, callLimitOptions);

}  // namespace

constexpr Command plotCommand = {
    .name = "plot",
    .summary = "the impulse and magnitude response at those settings",
    .operands = "PLUGIN OUT.svg",
#if defined(_WIN32)
    .description = "Draws the machine's impulse response and its magnitude response (dB from 20 Hz to half the\n"
                   "sample rate) at the settings into an SVG picture; OUT - writes it to the standard output.\n"
                   "The summary goes to the standard error.",
#else
    .description = "Draws the machine's impulse response and its magnitude response (dB from 20 Hz to half the\n"
                   "sample rate) at the settings into an SVG picture, or a PNG drawn from it by librsvg when\n"
                   "OUT ends in .png; OUT - writes the SVG to the standard output. The summary goes to the\n"
                   "standard error.",
#endif
    .described = plotOperands,
    .options = plotOptions,
    .run = &RunPlot,
};

}  // namespace yorl::cli

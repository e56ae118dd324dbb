// A machine's category, as its record names it by an LV2 class ("DelayPlugin"), in the words of
// every format: the LV2 class itself, VST3's subcategories and CLAP's feature. One table knows every
// class of LV2's core a machine may declare, so that a new machine's class maps in all three.
// [thread-safe]: constant data.
#pragma once

#include <cstring>

namespace yorl::edition {

struct Category {
  const char* lv2Class;          // lv2core's class, without its prefix: "DelayPlugin"
  const char* vst3Subcategories;  // "Fx|Delay"
  const char* clapFeature;        // CLAP's feature word: "delay"; null where CLAP has none more telling than audio-effect
};

// lv2core's plug-in classes, each under the nearest of VST3's subcategories and CLAP's features.
inline constexpr Category categories[] = {
    {"Plugin", "Fx", nullptr},
    {"DelayPlugin", "Fx|Delay", "delay"},
    {"ReverbPlugin", "Fx|Reverb", "reverb"},
    {"DistortionPlugin", "Fx|Distortion", "distortion"},
    {"WaveshaperPlugin", "Fx|Distortion", "distortion"},
    {"DynamicsPlugin", "Fx|Dynamics", "compressor"},
    {"AmplifierPlugin", "Fx|Dynamics", "utility"},
    {"CompressorPlugin", "Fx|Dynamics", "compressor"},
    {"EnvelopePlugin", "Fx|Dynamics", "transient-shaper"},
    {"ExpanderPlugin", "Fx|Dynamics", nullptr},
    {"GatePlugin", "Fx|Dynamics", nullptr},
    {"LimiterPlugin", "Fx|Dynamics", "limiter"},
    {"FilterPlugin", "Fx|Filter", "filter"},
    {"AllpassPlugin", "Fx|Filter", "filter"},
    {"BandpassPlugin", "Fx|Filter", "filter"},
    {"CombPlugin", "Fx|Filter", "filter"},
    {"EQPlugin", "Fx|EQ", "equalizer"},
    {"MultiEQPlugin", "Fx|EQ", "equalizer"},
    {"ParaEQPlugin", "Fx|EQ", "equalizer"},
    {"HighpassPlugin", "Fx|Filter", "filter"},
    {"LowpassPlugin", "Fx|Filter", "filter"},
    {"GeneratorPlugin", "Fx|Generator", nullptr},
    {"ConstantPlugin", "Fx|Generator", nullptr},
    {"InstrumentPlugin", "Instrument", "instrument"},
    {"OscillatorPlugin", "Fx|Generator", nullptr},
    {"ModulatorPlugin", "Fx|Modulation", nullptr},
    {"ChorusPlugin", "Fx|Modulation", "chorus"},
    {"FlangerPlugin", "Fx|Modulation", "flanger"},
    {"PhaserPlugin", "Fx|Modulation", "phaser"},
    {"SimulatorPlugin", "Fx", nullptr},
    {"SpatialPlugin", "Fx|Spatial", nullptr},
    {"SpectralPlugin", "Fx", nullptr},
    {"PitchPlugin", "Fx|Pitch Shift", "pitch-shifter"},
    {"UtilityPlugin", "Fx|Tools", "utility"},
    {"AnalyserPlugin", "Fx|Analyzer", "analyzer"},
    {"ConverterPlugin", "Fx|Tools", "utility"},
    {"FunctionPlugin", "Fx|Tools", "utility"},
    {"MixerPlugin", "Fx|Tools", "mixing"},
};


// The row of `lv2Class`; null for a class that is not lv2core's.
inline const Category* CategoryOf(const char* lv2Class) {
  if (lv2Class == nullptr) return nullptr;
  for (const Category& c : categories) {
    if (std::strcmp(c.lv2Class, lv2Class) == 0) return &c;
  }
  return nullptr;
}

}  // namespace yorl::edition

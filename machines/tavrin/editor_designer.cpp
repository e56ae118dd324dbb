// The filter designer in Yorl Tavrin's editor: the designer's types in its menu, a frequency, a Q
// and a gain of the editor's own, read as yorl-host's --design and the page read them, and a
// design made of them as the five raw values.
#include <cstdio>
#include <cstring>
#include <string>

#include "editions/editor/editor.h"
#include "machines/tavrin/designer/filter_designer.h"

namespace yorl::editor {
namespace {

namespace design = filter_design;

enum Field { Frequency, Q, Gain };

constexpr design::FilterType types[] = {
    design::FilterType::LowPass, design::FilterType::HighPass, design::FilterType::BandPass,
    design::FilterType::Notch,   design::FilterType::Peak,     design::FilterType::LowShelf,
    design::FilterType::HighShelf, design::FilterType::AllPass};
constexpr int typeCount = sizeof types / sizeof types[0];

const char* const typeNames[typeCount] = {
    design::FilterTypeName(types[0]), design::FilterTypeName(types[1]), design::FilterTypeName(types[2]),
    design::FilterTypeName(types[3]), design::FilterTypeName(types[4]), design::FilterTypeName(types[5]),
    design::FilterTypeName(types[6]), design::FilterTypeName(types[7])};

// Where the page's designer starts: 1 kHz, Q 0.707, 0 dB. A wheel notch is a semitone of
// frequency, a twelfth of an octave of Q, half a decibel of gain.
constexpr EditorDesignField fields[] = {
    {"frequency", 1000, 10, 20000, true, 1.0594630943592953},
    {"Q", 0.707, 0.1, 40, true, 1.0594630943592953},
    {"gain", 0, -48, 48, false, 0.5},
};

void Text(int field, double value, char* text, size_t size) {
  if (field == Frequency) {
    std::snprintf(text, size, value >= 1000 ? "%.6g kHz" : "%.6g Hz", value >= 1000 ? value / 1000 : value);
  } else if (field == Q) {
    std::snprintf(text, size, "%.6g", value);
  } else {
    std::snprintf(text, size, "%.6g dB", value);
  }
}

// The designer's own reader: the text as the one value of a design typed as --design takes it.
bool Read(int field, const char* text, double sampleRate, double* value) {
  static constexpr const char* prefixes[] = {"lowpass,f=", "lowpass,f=1k,q=", "lowpass,f=1k,gain="};
  if (field < 0 || field > Gain) return false;
  const std::string typed = std::string(prefixes[field]) + text;
  design::DesignRequest request;
  std::string why;
  if (!design::ParseDesignRequest(typed, sampleRate, request, why)) return false;
  *value = field == Frequency ? request.frequency : field == Q ? request.width : request.gainDb;
  return true;
}

bool Design(int type, const double* values, double sampleRate, uint32_t* raw, char* said, size_t size) {
  if (type < 0 || type >= typeCount) return false;
  design::DesignRequest request;
  request.type = types[type];
  request.frequency = values[Frequency];
  request.widthKind = design::WidthKind::Q;
  request.width = values[Q];
  request.gainDb = values[Gain];
  request.sampleRate = sampleRate;
  const design::Design d = design::DesignFilter(request);
  std::snprintf(said, size, "%s", design::DescribeDesign(request, d).c_str());
  if (d.status == design::DesignStatus::Refused) return false;
  for (int i = 0; i < 5; ++i) raw[i] = d.values[i];
  return true;
}

constexpr EditorDesigner designer = {typeNames, typeCount, fields, sizeof fields / sizeof fields[0], &Text, &Read, &Design};

}  // namespace

extern const EditorDesigner* const thisDesigner = &designer;

}  // namespace yorl::editor

// Writes an LV2 bundle's Turtle from the machine's own descriptor and named settings:
//
//   yorl-lv2-turtle-NAME BUNDLE_DIR LIBRARY_FILE_NAME [UI_LIBRARY_FILE_NAME]
//
// gives BUNDLE_DIR/manifest.ttl, BUNDLE_DIR/<library stem>.ttl (the plug-in, its ports and, with a
// UI library, its X11 UI) and BUNDLE_DIR/presets.ttl. It refuses an edition whose symbols, settings or preset names would make
// a description that hosts reject.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/parameter_quantity.h"

#include "editions/common/categories.h"
#include "editions/lv2/edition.h"

namespace yorl::lv2 {
namespace {

// Turtle prefixes hold only within one document, so WriteManifest, WritePlugin and WritePresets
// each print this whole block first. A prefix used in one of their format strings has to be
// declared here, or the file no longer parses. It is printed through %s, never as a format.
const char prefixes[] =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix param: <http://lv2plug.in/ns/ext/parameters#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n";

// Ends the process with status 1, where a wrong argument count gives 2. Being noreturn, it lets
// callers go on without a branch for the failed case. Files begun before the failure stay on disk
// as far as they were written, so a build has to go by the status.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "lv2 turtle: %s\n", message.c_str());
  std::exit(1);
}

// A Turtle string literal of a plain ASCII text.
std::string Literal(const char* text) {
  std::string quoted = "\"";
  for (const char* c = text; *c != 0; ++c) {
    // The backslash goes in before the character it escapes: a"b becomes "a\"b". Line breaks, tabs
    // and the bytes of non-ASCII text are not escaped but end the run below.
    if (*c == '"' || *c == '\\') quoted += '\\';
    if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7e) {
      Fail(std::string("not a plain printable text: ") + text);
    }
    quoted += *c;
  }
  return quoted + "\"";
}

// The form LV2 requires of a port symbol, that of a C identifier: osc_2 passes, 2nd and osc-2 do
// not. Null and empty texts fail too, so Check can compare a symbol that passed without another
// null test.
bool IsSymbol(const char* text) {
  if (text == nullptr || *text == 0 || (*text >= '0' && *text <= '9')) return false;
  for (const char* c = text; *c != 0; ++c) {
    const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_';
    if (!ok) return false;
  }
  return true;
}

// Preset names go into URIs unescaped.
bool IsPresetName(const char* text) {
  // Narrower than IsSymbol in allowing no capitals or underscores, wider in allowing hyphens and a
  // leading digit: 2-tone passes, Two_Tone does not.
  if (text == nullptr || *text == 0) return false;
  for (const char* c = text; *c != 0; ++c) {
    if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-')) return false;
  }
  return true;
}

// The manifest and presets.ttl both name a preset through this function. The two URIs have to be
// identical, since a host finds the preset in the manifest and looks up the same subject in the
// other file.
std::string PresetUri(const NamedSetting& setting) { return std::string(thisEdition.uri) + ":preset:" + setting.name; }

// Runs before any file is created, so an edition refused here leaves the bundle untouched. The
// writers rely on it: they print symbols and preset names unescaped and index the symbols by
// parameter number.
void Check() {
  const MachineDescriptor& machine = *thisEdition.descriptor;
  // The counts come first because the loops below read symbols[i] for every parameter; a shorter
  // symbol table would be read past its end.
  if (machine.parameterCount != thisEdition.symbolCount || machine.parameterCount > MaxParameters) {
    Fail("the edition names " + std::to_string(thisEdition.symbolCount) + " port symbols for " +
         std::to_string(machine.parameterCount) + " parameters");
  }
  for (int i = 0; i < machine.parameterCount; ++i) {
    const char* symbol = thisEdition.symbols[i];
    // The names in, out and level belong to ports that WritePlugin adds itself, and a symbol has
    // to be unique within a plug-in. IsSymbol stands first so that a null symbol never reaches
    // strcmp.
    if (!IsSymbol(symbol) || !std::strcmp(symbol, "in") || !std::strcmp(symbol, "out") || !std::strcmp(symbol, "level")) {
      Fail(std::string("not a port symbol of its own: ") + (symbol ? symbol : "(none)"));
    }
    // Comparing with the earlier symbols alone still meets each pair once, and those have already
    // passed IsSymbol.
    for (int j = 0; j < i; ++j) {
      if (!std::strcmp(symbol, thisEdition.symbols[j])) Fail(std::string("port symbol twice: ") + symbol);
    }
  }
  for (int s = 0; s < thisEdition.settingCount; ++s) {
    const NamedSetting& setting = thisEdition.settings[s];
    if (!IsPresetName(setting.name)) Fail(std::string("not a preset name: ") + setting.name);
    for (int i = 0; i < machine.parameterCount; ++i) {
      const ParameterDescriptor& p = *machine.parameters[i];
      // Widened to 64 bits so that signed bounds and an unsigned raw value compare by their true
      // size. In 32-bit unsigned arithmetic a minimum of -1 would count as 4294967295, and a
      // setting of 5 would be refused as below it.
      const auto value = static_cast<int64_t>(setting.values[i]);
      if (value < p.minValue || value > p.maxValue) {
        Fail(std::string("setting ") + setting.name + " puts " + p.name + " out of its range");
      }
    }
  }
}

// Replaces a file that is already there, but makes no directory: the bundle's has to exist. The
// result is never null, as a failed open ends the run.
FILE* Create(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) Fail("cannot write " + path);
  return file;
}

void Close(FILE* file, const std::string& path) {
  // The one place where write errors are noticed, which is why no fprintf above checks its result.
  // ferror remembers an earlier failure; fclose reports one that shows only when the last buffered
  // text is flushed, as on a full disk.
  if (std::ferror(file) || std::fclose(file) != 0) Fail("cannot write " + path);
}

// Hosts read the manifest of each bundle first, so it holds just what they need to find the
// plug-in, UI and presets, with rdfs:seeAlso leading to the details. The file names are relative
// references, resolved against the bundle, and go in unescaped.
void WriteManifest(const std::string& path, const std::string& library, const std::string& pluginFile,
                   const std::string& uiLibrary) {
  FILE* f = Create(path);
  std::fprintf(f, "%s\n<%s>\n\ta lv2:Plugin ;\n\tlv2:binary <%s> ;\n\trdfs:seeAlso <%s> .\n", prefixes,
               thisEdition.uri, library.c_str(), pluginFile.c_str());
  if (!uiLibrary.empty()) {
    std::fprintf(f, "\n<%s>\n\ta ui:X11UI ;\n\tui:binary <%s> ;\n\trdfs:seeAlso <%s> .\n", UiUri, uiLibrary.c_str(),
                 pluginFile.c_str());
  }
  for (int s = 0; s < thisEdition.settingCount; ++s) {
    std::fprintf(f, "\n<%s>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:seeAlso <presets.ttl> .\n",
                 PresetUri(thisEdition.settings[s]).c_str(), thisEdition.uri);
  }
  Close(f, path);
}

// The X11 UI: the host's idle calls draw it (optional: without them it shows what it drew first);
// embedded when the host gives a parent, at the whole scale nearest to the host's factor; told
// every control port's value, and the level for its LED.
void WriteUi(FILE* f) {
  // Adds a further subject to the plug-in's own file, so it depends on the prefixes WritePlugin
  // has printed and on that subject being closed.
  const MachineDescriptor& machine = *thisEdition.descriptor;
  std::fprintf(f,
               "\n<%s>\n\ta ui:X11UI ;\n"
               "\tlv2:optionalFeature ui:idleInterface ,\n\t\tui:parent ,\n\t\tui:resize ,\n\t\tui:touch ,\n"
               "\t\tui:noUserResize ,\n\t\topts:options ,\n\t\turid:map ;\n"
               "\tlv2:extensionData ui:idleInterface ;\n"
               "\topts:supportedOption ui:scaleFactor ,\n\t\tparam:sampleRate ;\n\tui:portNotification",
               UiUri);
  // Runs one round past the parameters, for the level port: with 3 parameters, i = 0 to 2 take
  // their symbols and i = 3 gives "level" without reading the symbol table.
  for (int i = 0; i <= machine.parameterCount; ++i) {
    std::fprintf(f, "%s [\n\t\tui:plugin <%s> ;\n\t\tlv2:symbol \"%s\" ;\n\t\tui:protocol ui:floatProtocol\n\t]",
                 i == 0 ? "" : " ,", thisEdition.uri, i < machine.parameterCount ? thisEdition.symbols[i] : "level");
  }
  std::fprintf(f, " .\n");
}

void WritePlugin(const std::string& path, bool withUi) {
  const MachineDescriptor& machine = *thisEdition.descriptor;
  FILE* f = Create(path);
  std::fprintf(f, "%s\n<%s>\n\ta lv2:Plugin ,\n\t\tlv2:%s ,\n\t\tdoap:Project ;\n", prefixes, thisEdition.uri, thisEdition.pluginClass);
  // The class has just been printed as a bare lv2: name, so one that CategoryOf does not know ends
  // the run.
  if (edition::CategoryOf(thisEdition.pluginClass) == nullptr) {
    Fail(std::string("not a class of LV2's core: ") + thisEdition.pluginClass);
  }
  std::fprintf(f, "\tdoap:name %s ;\n", Literal(edition::thisIdentity.pluginName).c_str());
  std::fprintf(f, "\trdfs:comment %s ;\n", Literal(edition::thisIdentity.summary).c_str());
  if (edition::thisIdentity.vendorUrl[0] != '\0') std::fprintf(f, "\tdoap:homepage <%s> ;\n", edition::thisIdentity.vendorUrl);
  std::fprintf(f, "\tdoap:license <http://opensource.org/licenses/mit> ;\n");
  std::fprintf(f, "\tdoap:maintainer [\n\t\tfoaf:name %s\n\t] ;\n", Literal(machine.author).c_str());
  std::fprintf(f, "\tlv2:minorVersion 0 ;\n\tlv2:microVersion 0 ;\n");
  std::fprintf(f, "\tlv2:optionalFeature lv2:hardRTCapable ;\n");
  if (withUi) std::fprintf(f, "\tui:ui <%s> ;\n", UiUri);
  // Opens the list of ports. Each later port brings its own leading comma, so the list stays well
  // formed with no parameters at all, and the full stop after the level port closes it.
  std::fprintf(f,
               "\tlv2:port [\n\t\ta lv2:AudioPort ,\n\t\t\tlv2:InputPort ;\n\t\tlv2:index %u ;\n"
               "\t\tlv2:symbol \"in\" ;\n\t\tlv2:name \"In\"\n\t] , [\n"
               "\t\ta lv2:AudioPort ,\n\t\t\tlv2:OutputPort ;\n\t\tlv2:index %u ;\n"
               "\t\tlv2:symbol \"out\" ;\n\t\tlv2:name \"Out\"\n\t]",
               AudioInputPort, AudioOutputPort);
  for (int i = 0; i < machine.parameterCount; ++i) {
    const ParameterDescriptor& p = *machine.parameters[i];
    std::fprintf(f, " , [\n\t\ta lv2:ControlPort ,\n\t\t\tlv2:InputPort ;\n\t\tlv2:index %u ;\n",
                 FirstControlPort + static_cast<uint32_t>(i));
    std::fprintf(f, "\t\tlv2:symbol \"%s\" ;\n\t\tlv2:name %s ;\n", thisEdition.symbols[i], Literal(p.name).c_str());
    // The table of quantities is optional. When present it runs parallel to the parameters, one
    // entry for each index.
    const ParameterQuantity* q = thisEdition.quantities != nullptr ? &thisEdition.quantities[i] : nullptr;
    std::string comment = p.description != nullptr ? p.description : "";
    if (q != nullptr) {
      // The port holds the raw value. Where the quantity is a whole multiple of it, a unit of the
      // port's own converts it into LV2's unit; the machine's exact arithmetic stands in the comment
      // where it is not that linear (truncated, or about a mid point).
      const bool linear = q->offset == 0 && q->rounding == QuantityRounding::Exact;
      const char* lv2Unit = q->kind == QuantityKind::DelaySamples ? "units:frame"
                            : q->kind == QuantityKind::Gain       ? "units:coef"
                                                                  : nullptr;
      // Tests the offset alone, not linear: a conversion is a bare factor, so it cannot express an
      // offset, while a truncated quantity still gets its factor and has its formula in the
      // comment besides. With a scale of 0.5, raw 3 converts to 1.5. The %.17g keeps every bit of
      // the double, and %%f leaves a %f in the file for the host to fill in.
      if (lv2Unit != nullptr && q->offset == 0) {
        std::fprintf(f,
                     "\t\tunits:unit [\n\t\t\ta units:Unit ;\n\t\t\trdfs:label %s ;\n\t\t\tunits:symbol \"step\" ;\n"
                     "\t\t\tunits:render \"%%f steps\" ;\n\t\t\tunits:conversion [\n\t\t\t\tunits:factor %.17g ;\n"
                     "\t\t\t\tunits:to %s\n\t\t\t]\n\t\t] ;\n",
                     Literal((std::string("the machine's raw steps of ") + q->symbol).c_str()).c_str(), q->scale, lv2Unit);
      }
      if (!linear) comment += std::string(comment.empty() ? "" : ". ") + q->formula + " (" + q->meaning + ")";
      if (q->coupling != nullptr) comment += std::string("; ") + q->coupling;
    }
    // Quoted only once the parts are joined, so a quotation mark in the description, formula or
    // coupling is escaped exactly once.
    if (!comment.empty()) std::fprintf(f, "\t\trdfs:comment %s ;\n", Literal(comment.c_str()).c_str());
    std::fprintf(f, "\t\tlv2:portProperty lv2:integer ;\n\t\tlv2:default %d ;\n\t\tlv2:minimum %d ;\n"
                 "\t\tlv2:maximum %d\n\t]", p.defaultValue, p.minValue, p.maxValue);
  }
  // The output's level, for a UI's LED: appended, so that the ports above keep their indices.
  std::fprintf(f,
               " , [\n\t\ta lv2:ControlPort ,\n\t\t\tlv2:OutputPort ;\n\t\tlv2:index %u ;\n"
               "\t\tlv2:symbol \"level\" ;\n\t\tlv2:name \"Level\" ;\n"
               "\t\trdfs:comment \"the largest magnitude of the output in the last run\" ;\n"
               "\t\tunits:unit units:coef ;\n\t\tlv2:default 0 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1\n\t]",
               LevelPort(machine.parameterCount));
  // Ends the plug-in's statement; the UI's can only begin after it.
  std::fprintf(f, " .\n");
  if (withUi) WriteUi(f);
  Close(f, path);
}

void WritePresets(const std::string& path) {
  const MachineDescriptor& machine = *thisEdition.descriptor;
  FILE* f = Create(path);
  std::fprintf(f, "%s", prefixes);
  for (int s = 0; s < thisEdition.settingCount; ++s) {
    const NamedSetting& setting = thisEdition.settings[s];
    std::fprintf(f, "\n<%s>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:label %s ;\n",
                 PresetUri(setting).c_str(), thisEdition.uri, Literal(setting.name).c_str());
    std::fprintf(f, "\trdfs:comment %s ;\n\tlv2:port", Literal(setting.description).c_str());
    for (int i = 0; i < machine.parameterCount; ++i) {
      // The added .0 makes the value a Turtle decimal instead of an integer: raw 64 is written as
      // 64.0. Every parameter is listed, so loading a preset leaves none at its former value.
      std::fprintf(f, "%s [\n\t\tlv2:symbol \"%s\" ;\n\t\tpset:value %u.0\n\t]", i == 0 ? "" : " ,",
                   thisEdition.symbols[i], setting.values[i]);
    }
    std::fprintf(f, " .\n");
  }
  Close(f, path);
}

}  // namespace
}  // namespace yorl::lv2

int main(int argc, char** argv) {
  using namespace yorl::lv2;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s BUNDLE_DIR LIBRARY_FILE_NAME [UI_LIBRARY_FILE_NAME]\n", argv[0]);
    return 2;
  }
  Check();
  const std::string bundle = argv[1];
  const std::string library = argv[2];
  const std::string uiLibrary = argc == 4 ? argv[3] : "";
  // Cuts at the last dot: a.b.so gives a.b. Without a dot rfind returns npos and substr keeps the
  // whole name. The manifest's seeAlso and the file written below both use this stem and must
  // agree.
  const std::string stem = library.substr(0, library.rfind('.'));
  WriteManifest(bundle + "/manifest.ttl", library, stem + ".ttl", uiLibrary);
  WritePlugin(bundle + "/" + stem + ".ttl", !uiLibrary.empty());
  WritePresets(bundle + "/presets.ttl");
  return 0;
}

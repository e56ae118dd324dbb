/*
 * Turns the outcomes of checks into one string of JSON or JUnit XML. Reported comes first: it
 * reduces a CheckResult to a result word, its findings, a replay command and a time, and both
 * report writers then work from a list of those. They append in document order, so a bracket or
 * tag opened early has to be closed by a later line of the same function. Free text goes through
 * Json or Xml at the point where it is inserted. Nothing here writes to a file or keeps state
 * between calls.
 */
#include "yorl-host/validation/report_formats.h"

#include <cstdio>
#include <cstdlib>

#include "yorl-host/common/printable_text.h"

namespace yorl::validation {
namespace {

using common::PluginText;

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // An escape is six characters and a terminator, 7 bytes, since a byte has at most two
          // significant hex digits.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The double quote is replaced too, because the result goes into attribute values as well as
// element text.
std::string Xml(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 takes no control characters but tab and line breaks; texts here are ASCII.
        out += (c < 0x20 && c != '\t' && c != '\n') || c >= 0x7f ? '?' : static_cast<char>(c);
    }
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// The descriptor's texts as the report shows them: printable, at most 256 bytes.
std::string Text(const char* text) { return text == nullptr ? "" : PluginText(text); }

// Keeps the order of the findings and gives [] when none is of this kind.
std::string JsonList(const std::vector<Finding>& findings, FindingKind kind) {
  std::string out = "[";
  bool first = true;
  for (const Finding& f : findings) {
    if (f.kind != kind) continue;
    out += (first ? "" : ", ") + Json(f.text);
    first = false;
  }
  return out + "]";
}

}  // namespace

// The cases are tried in order of precedence: a skip reason wins over a failure, a failure over an
// Unavailable finding, and what is left is a pass.
ReportedCheck Reported(const CheckResult& result, const std::string& replay) {
  // Filled by position, so this has to follow the field order of ReportedCheck.
  ReportedCheck reported{result.check.name, "pass", result.outcome.findings, result.outcome.ended, "", 0};
  if (!result.skipped.empty()) {
    reported.result = "skip";
    // The skip reason becomes the only finding, as a Note, which is where JunitReport looks for
    // the message of its skipped element.
    reported.findings = {{FindingKind::Note, result.skipped}};
  } else if (result.outcome.failed()) {
    reported.result = "fail";
    reported.replay = replay;
  } else {
    for (const Finding& f : result.outcome.findings) {
      if (f.kind == FindingKind::Unavailable) reported.result = "unavailable";
    }
  }
  // Reads the original outcome, since a skip has replaced the findings in reported.
  for (const Finding& f : result.outcome.findings) {
    // rfind at position 0 is a prefix test, and 6 is the length of "check ". atof stops at the
    // first character that cannot belong to a number, so "check 1.25 s" gives 1.25. If several
    // timings match, the last one counts.
    if (f.kind == FindingKind::Timing && f.text.rfind("check ", 0) == 0) reported.seconds = std::atof(f.text.c_str() + 6);
  }
  return reported;
}

// passed is printed as given, not worked out from checks, so the caller has to keep the two in
// agreement.
std::string JsonReport(const std::string& path, const host::PluginLibrary* library, const RunSettings& settings,
                       const std::vector<ReportedCheck>& checks, bool passed) {
  std::string out = "{\n  \"plugin\": " + Json(path) + ",\n";
  if (library == nullptr) {
    out += "  \"descriptor\": null,\n";
  } else {
    const MachineDescriptor& d = library->descriptor();
    out += "  \"descriptor\": {\"name\": " + Json(Text(d.name)) + ", \"shortName\": " + Json(Text(d.shortName)) +
           ", \"author\": " + Json(Text(d.author)) + ", \"kind\": " + std::to_string(d.kind) +
           ", \"interfaceVersion\": " + std::to_string(d.interfaceVersion) + ", \"parameters\": [";
    for (std::size_t i = 0; i < library->fields().size(); ++i) {
      const ParameterDescriptor& p = *library->fields()[i].descriptor;
      // The separator goes before an entry, so the last one has no trailing comma, which JSON
      // forbids. The std::string is needed because + cannot join two literals.
      out += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + Json(Text(p.name)) +
             ", \"description\": " + Json(Text(p.description)) + ", \"type\": " + std::to_string(p.type) +
             ", \"min\": " + std::to_string(p.minValue) + ", \"max\": " + std::to_string(p.maxValue) +
             ", \"noValue\": " + std::to_string(p.noValue) + ", \"default\": " + std::to_string(p.defaultValue) + "}";
    }
    out += library->fields().empty() ? "]},\n" : "\n  ]},\n";
  }
  out += "  \"seed\": " + std::to_string(settings.seed) + ",\n  \"samplesPerTick\": " +
         std::to_string(settings.samplesPerTick) + ",\n  \"timeoutSeconds\": " + Number(settings.timeoutSeconds) +
         ",\n  \"inProcess\": " + (settings.inProcess ? "true" : "false") + ",\n";
  out += std::string("  \"result\": ") + (passed ? "\"pass\"" : "\"fail\"") + ",\n  \"checks\": [";
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const ReportedCheck& c = checks[i];
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + Json(c.name) + ", \"result\": " + Json(c.result) +
           ",\n     \"failures\": " + JsonList(c.findings, FindingKind::Fail) +
           ",\n     \"ended\": " + (c.ended.empty() ? "null" : Json(c.ended)) +
           ",\n     \"summary\": " + JsonList(c.findings, FindingKind::Pass) +
           ",\n     \"unavailable\": " + JsonList(c.findings, FindingKind::Unavailable) +
           ",\n     \"notes\": " + JsonList(c.findings, FindingKind::Note) +
           ",\n     \"timings\": " + JsonList(c.findings, FindingKind::Timing) +
           ",\n     \"seconds\": " + Number(c.seconds) +
           ",\n     \"replay\": " + (c.replay.empty() ? "null" : Json(c.replay)) + "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

std::string JunitReport(const std::string& path, const host::PluginLibrary* library, const RunSettings& settings,
                        const std::vector<ReportedCheck>& checks) {
  int failures = 0, skipped = 0;
  double seconds = 0;
  for (const ReportedCheck& c : checks) {
    failures += c.result == "fail";
    // JUnit has no count for unavailable, so it is added to the skipped ones, in step with the
    // skipped element written for it below.
    skipped += c.result == "skip" || c.result == "unavailable";
    seconds += c.seconds;
  }
  // Without a library there is no descriptor to name the plug-in, so its path stands in.
  const std::string suite = "validate " + (library != nullptr ? Text(library->descriptor().name) : path);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"yorl-host validate\" tests=\"" + std::to_string(checks.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" time=\"" + Number(seconds) + "\">\n";
  out += "  <testsuite name=\"" + Xml(suite) + "\" tests=\"" + std::to_string(checks.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
         Number(seconds) + "\">\n";
  out += "    <properties>\n      <property name=\"plugin\" value=\"" + Xml(path) + "\"/>\n" +
         "      <property name=\"seed\" value=\"" + std::to_string(settings.seed) + "\"/>\n" +
         "      <property name=\"samplesPerTick\" value=\"" + std::to_string(settings.samplesPerTick) + "\"/>\n" +
         "    </properties>\n";
  for (const ReportedCheck& c : checks) {
    out += "    <testcase classname=\"" + Xml(suite) + "\" name=\"" + Xml(c.name) + "\" time=\"" + Number(c.seconds) +
           "\">\n";
    std::string lines;
    for (const Finding& f : c.findings) {
      if (f.kind == FindingKind::Fail) lines += f.text + "\n";
    }
    if (!c.ended.empty()) lines += c.ended + "\n";
    if (c.result == "fail") {
      // The message attribute takes the first line only: "a\nb\n" gives "a", while the element's
      // body holds both lines. A check that has no Fail finding but an ended text shows that text
      // here.
      std::string first = lines.substr(0, lines.find('\n'));
      out += "      <failure message=\"" + Xml(first) + "\" type=\"" + Xml(c.name) + "\">" + Xml(lines) +
             (c.replay.empty() ? "" : "replay: " + Xml(c.replay) + "\n") + "</failure>\n";
    } else if (c.result == "skip" || c.result == "unavailable") {
      std::string why;
      for (const Finding& f : c.findings) {
        // The last matching finding wins; for a skip there is just the one Note that Reported put
        // there.
        if (f.kind == FindingKind::Unavailable || f.kind == FindingKind::Note) why = f.text;
      }
      out += "      <skipped message=\"" + Xml(why) + "\"/>\n";
    }
    std::string output;
    // Fail and Unavailable findings are left out, as they belong to the elements above.
    for (const Finding& f : c.findings) {
      if (f.kind == FindingKind::Pass) output += "ok: " + f.text + "\n";
      if (f.kind == FindingKind::Note) output += "note: " + f.text + "\n";
      if (f.kind == FindingKind::Timing) output += "time: " + f.text + "\n";
    }
    if (!output.empty()) out += "      <system-out>" + Xml(output) + "</system-out>\n";
    out += "    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace yorl::validation

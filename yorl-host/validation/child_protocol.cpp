/*
 * Turns findings into lines and back, and words how a check's process ended. The child writes each
 * finding with FindingLine; the parent gives the collected stream to ParseFindings. Both go by the
 * same table of letters, so a kind needs an entry there to survive the trip. CallEndedIn reads the
 * call record that the two processes share.
 */
#include "yorl-host/validation/child_protocol.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace yorl::validation {
namespace {

struct LineKind {
  FindingKind kind;
  char letter;
};
constexpr LineKind lineKinds[] = {{FindingKind::Fail, 'F'},       {FindingKind::Note, 'N'},
                                  {FindingKind::Pass, 'P'},       {FindingKind::Unavailable, 'U'},
                                  {FindingKind::Timing, 'T'}};

}  // namespace

std::string FindingLine(const Finding& finding) {
  char letter = '?';
  for (const LineKind& k : lineKinds) {
    if (k.kind == finding.kind) letter = k.letter;
  }
  std::string line(1, letter);
  line += ' ';
  for (char c : finding.text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  return line;
}

std::vector<Finding> ParseFindings(const std::string& stream) {
  std::vector<Finding> findings;
  for (std::size_t start = 0; start < stream.size();) {
    std::size_t end = stream.find('\n', start);
    if (end == std::string::npos) end = stream.size();
    // A line needs its letter and the space: "P " gives an empty text, while a shorter line or an
    // unknown letter is dropped.
    if (end - start >= 2) {
      for (const LineKind& k : lineKinds) {
        if (k.letter == stream[start]) findings.push_back({k.kind, stream.substr(start + 2, end - start - 2)});
      }
    }
    start = end + 1;
  }
  return findings;
}

std::string HungText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return "the machine did not finish within " + std::string(text) + " s";
}

int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string CallEndedIn(const CallRecord& record, int64_t nowNs, bool howLong) {
  if (record.calls == 0 || record.call[0] == '\0') return "";
  std::string call(record.call, strnlen(record.call, sizeof record.call));
  // An end time of 0 means that the call still runs; with any other, no running time is told, even
  // with `howLong`.
  if (record.endedNs != 0) return ", after " + call + " had returned";
  if (!howLong) return ", in " + call;
  char text[64];
  std::snprintf(text, sizeof text, ", which had run for %.3g s", static_cast<double>(nowNs - record.startedNs) * 1e-9);
  return ", in " + call + text;
}

}  // namespace yorl::validation

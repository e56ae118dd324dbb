/*
 * Turns findings into lines of text and back, with one table of letters serving both directions so
 * that they cannot disagree.
 */
#include "validation/child_protocol.h"

#include <cstdio>

namespace yorl::validation {
namespace {

struct LineKind {
  FindingKind kind;
  char letter;
};
constexpr LineKind lineKinds[] = {
    {FindingKind::Fail, 'F'}, {FindingKind::Note, 'N'}, {FindingKind::Pass, 'P'}, {FindingKind::Unavailable, 'U'}};

char LetterOf(FindingKind kind) {
  for (const LineKind& k : lineKinds) {
    if (k.kind == kind) return k.letter;
  }
  // No table entry has this letter, so ParseFindings drops such a line.
  return '?';
}

}  // namespace

std::string FindingLine(const Finding& finding) {
  std::string line(1, LetterOf(finding.kind));
  line += ' ';
  // A break left in the text would split one finding into two lines.
  for (char c : finding.text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  return line;
}

std::vector<Finding> ParseFindings(const std::string& stream) {
  std::vector<Finding> findings;
  for (std::size_t start = 0; start < stream.size();) {
    std::size_t end = stream.find('\n', start);
    if (end == std::string::npos) end = stream.size();
    // A line needs at least its letter and the space: "F text" has length 6, so substr takes 4
    // characters from index 2.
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

}  // namespace yorl::validation

// How a check's child process tells its parent what it found: one finding per line, its kind's
// letter, a space and its text with any line break made a space. The child writes each finding
// as soon as it is made, so that what it found before a crash is kept; the parent parses every
// whole line of a known kind. Shared by the isolations that run a check in a child process
// (validation/fork_isolation.h, validation/windows_isolation.h), with the lines they give for a
// child that did not end of its own accord.
#pragma once

#include <string>
#include <vector>

#include "validation/checks.h"

namespace yorl::validation {

// "F text\n"
std::string FindingLine(const Finding& finding);
std::vector<Finding> ParseFindings(const std::string& stream);

// A child ended for running longer than `seconds`.
std::string HungText(double seconds);

}  // namespace yorl::validation

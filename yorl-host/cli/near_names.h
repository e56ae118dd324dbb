// Names as people type them: compared without regard to case, spaces, dashes or underscores
// ("delta_t" is "Delta T", "block-sizes" is "block sizes"), and a near miss answered with
// "did you mean ...".
#pragma once

#include <span>
#include <string>
#include <vector>

namespace yorl::cli {

// `name` lowercased, without spaces, dashes and underscores.
std::string LooseName(const std::string& name);

// Whether the two are the same name, loosely.
bool SameLooseName(const std::string& a, const std::string& b);

// "; did you mean \"render\"?" for the candidate nearest `typed` when one is near enough (a few
// letters typed wrong, left out or swapped, or its first word typed alone), else "".
std::string DidYouMean(const std::string& typed, std::span<const std::string> candidates);

}  // namespace yorl::cli

#include "yorl-host/cli/near_names.h"

#include <algorithm>
#include <cctype>

namespace yorl::cli {
namespace {

// Edits (insertions, deletions, substitutions and swaps of neighbours) between the two.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b. The first row
  // and column compare with an empty text, which costs one edit a letter.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours costs one edit instead of two: "lsit" is 1 away from "list". It looks
      // two rows back, so keeping only the previous row would not do.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string LooseName(const std::string& name) {
  std::string loose;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_' || c == '\t') continue;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    loose += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return loose;
}

bool SameLooseName(const std::string& a, const std::string& b) { return LooseName(a) == LooseName(b); }

std::string DidYouMean(const std::string& typed, std::span<const std::string> candidates) {
  const std::string loose = LooseName(typed);
  const std::string* best = nullptr;
  std::size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    std::string other = LooseName(candidate);
    std::size_t distance = EditDistance(loose, other);
    // A prefix of three letters or more is near too ("val" for "validate").
    if (loose.size() >= 3 && other.rfind(loose, 0) == 0) distance = std::min<std::size_t>(distance, 1);
    // A name typed as the candidate's first word is nearer than any other ("a1" for "a1 % 1+a2").
    if (!loose.empty() && LooseName(candidate.substr(0, candidate.find(' '))) == loose) distance = 0;
    if (best == nullptr || distance < bestDistance) {
      best = &candidate;
      bestDistance = distance;
    }
  }
  const std::size_t nearEnough = std::max<std::size_t>(1, std::min<std::size_t>(loose.size(), 8) / 3);
  if (best == nullptr || bestDistance > nearEnough) return "";
  return "; did you mean \"" + *best + "\"?";
}

}  // namespace yorl::cli

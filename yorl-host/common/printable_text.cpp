/*
 * Copies text byte by byte, keeping ASCII 0x20 to 0x7e and writing '?' for other bytes, so a
 * two-byte UTF-8 letter becomes two question marks.
 */
#include "yorl-host/common/printable_text.h"

#include <cstring>

namespace yorl::common {

std::string Quoted(const std::string& text, std::size_t limit) {
  std::string result = "\"";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    result += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (text.size() > limit) result += "...";
  return result + "\"";
}

std::string PluginText(const char* text, std::size_t limit) {
  if (text == nullptr) return "(none)";
  std::string result;
  // No byte past limit is read, so a text without a terminator is cut there.
  std::size_t length = strnlen(text, limit);
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    result += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (length == limit) result += "...";
  return result;
}

}  // namespace yorl::common

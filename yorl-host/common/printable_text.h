// Texts from the command line and from plug-ins, made safe to print in one line.
#pragma once

#include <cstddef>
#include <string>

namespace yorl::common {

// `text` in double quotes, with anything unprintable shown as '?', cut after `limit` characters.
std::string Quoted(const std::string& text, std::size_t limit = 200);
// A text of a plug-in (possibly null), read at most `limit` bytes far and made printable.
std::string PluginText(const char* text, std::size_t limit = 256);

}  // namespace yorl::common

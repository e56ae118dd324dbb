// The text of a Win32 error code, as both sides' Windows code names it (the bridge, and the host
// loading a DLL in a Windows process).
#pragma once

#include <windows.h>

#include <string>

namespace yorl::windows_text {

// The system's text for `code` without its line end, or "error N" when it has none. Some texts
// have a place for what they are about ("Bad EXE format for %1."), which `subject` fills.
inline std::string Win32ErrorText(DWORD code, const std::string& subject = "it") {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                 nullptr);
  std::string result = text;
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) result.pop_back();
  for (std::size_t at; (at = result.find("%1")) != std::string::npos;) result.replace(at, 2, subject);
  return result.empty() ? "error " + std::to_string(code) : result;
}

}  // namespace yorl::windows_text

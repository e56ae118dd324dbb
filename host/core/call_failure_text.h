// The lines that say how a call on a machine went wrong, the same wherever the machine runs: behind
// the bridge (host/core/bridge_channel.cpp) or in a Windows host's own process (host/core/dll_in_process.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace yorl::host {

inline std::string HexWord(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// A Windows exception code as a person reads it.
inline std::string ExceptionName(uint32_t code) {
  switch (code) {
    case 0xc0000005: return "access violation";
    case 0xc00000fd: return "stack overflow";
    case 0xc000001d: return "illegal instruction";
    case 0xc0000094: return "integer division by zero";
    case 0xc0000095: return "integer overflow";
    case 0x80000003: return "breakpoint";
    case 0xc0000096: return "privileged instruction";
    case 0xc0000409: return "stack buffer overrun";
    default: return "exception " + HexWord(code);
  }
}

// "the machine crashed in ParameterText (access violation at 0x6b2c1234)"
inline std::string CrashText(const std::string& call, uint32_t code, uint32_t address) {
  return "the machine crashed in " + call + " (" + ExceptionName(code) + " at " + HexWord(address) + ")";
}

// `delta` is ESP after the call minus ESP before it.
inline std::string UnbalancedText(const std::string& call, int delta) {
  return call + " left the stack unbalanced by " + std::to_string(delta < 0 ? -delta : delta) + " bytes (" +
         (delta > 0 ? "it removed more" : "it removed fewer") +
         " arguments than the host's thiscall convention has the callee remove)";
}

}  // namespace yorl::host

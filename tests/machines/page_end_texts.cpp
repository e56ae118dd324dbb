// A well-behaved Win32 machine whose texts end at the very end of readable memory: the page after
// each text is inaccessible, so a host that reads past a text's terminating zero faults.
#include <windows.h>

#include <cstring>

#include "tests/machines/test_gain.h"

namespace {

struct PageEndTexts : yorl::test::GainMachine<PageEndTexts> {
  const char* ParameterText(int32_t parameterIndex, int32_t value) {
    const char* text = GainMachine::ParameterText(parameterIndex, value);
    if (text == nullptr) return nullptr;
    static char* page = nullptr;  // a readable page, then one that is not
    if (page == nullptr) {
      page = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
      DWORD old;
      VirtualProtect(page + 4096, 4096, PAGE_NOACCESS, &old);
    }
    const std::size_t n = std::strlen(text) + 1;
    char* at = page + 4096 - n;
    std::memcpy(at, text, n);
    return at;
  }
};

constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Page End Texts", "Edge");

}  // namespace

YORL_MACHINE_EXPORTS(PageEndTexts, descriptor)

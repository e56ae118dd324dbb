// The ids a VST3 host stores in its projects: the class id of each machine's component and the ids
// of its parameters. Fixed once published; tests/vst3 pins them.
#pragma once

#include <cstdint>

namespace yorl::vst3 {

// Parameter ids: a machine's parameter keeps its index as its id; the program list's parameter
// (the named settings) has one id of its own, well above any parameter count.
inline constexpr uint32_t ProgramParameterId = 0x10000;
// The one program list, of the root unit (id 0).
inline constexpr int32_t ProgramListId = 1;

// The class id as the four 32-bit words a VST3 id is written in, made from the machine's URI (the
// one its LV2 edition publishes) by 64-bit FNV-1a over two prefixes: the same URI always gives the
// same id, and a new machine gets its own without a new line anywhere.
struct ClassIdWords {
  uint32_t words[4];
};

constexpr uint64_t Fnv1a64(const char* prefix, const char* text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char* p = prefix; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 0x100000001b3ull;
  for (const char* p = text; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 0x100000001b3ull;
  return hash;
}

constexpr ClassIdWords ClassIdOf(const char* uri) {
  const uint64_t high = Fnv1a64("yorl vst3 component a ", uri);
  const uint64_t low = Fnv1a64("yorl vst3 component b ", uri);
  return {{static_cast<uint32_t>(high >> 32), static_cast<uint32_t>(high), static_cast<uint32_t>(low >> 32),
           static_cast<uint32_t>(low)}};
}

// The 16 bytes of the id in the order the platform's VST3 hosts compare them: COM's on Windows
// (the first three fields little-endian), the words' own order elsewhere.
inline void ClassIdBytes(const ClassIdWords& id, uint8_t bytes[16]) {
  const uint32_t a = id.words[0], b = id.words[1], c = id.words[2], d = id.words[3];
#if defined(_WIN32)
  const uint8_t order[16] = {
      uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24), uint8_t(b >> 16), uint8_t(b >> 24),
      uint8_t(b), uint8_t(b >> 8), uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c),
      uint8_t(d >> 24), uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d)};
#else
  const uint8_t order[16] = {
      uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 24), uint8_t(b >> 16),
      uint8_t(b >> 8), uint8_t(b), uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c),
      uint8_t(d >> 24), uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d)};
#endif
  for (int i = 0; i < 16; ++i) bytes[i] = order[i];
}

}  // namespace yorl::vst3

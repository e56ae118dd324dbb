// The ids a VST3 host keeps in its projects, beyond the core's (editions/common/ids.h: a
// parameter's id is its index, the class id the name-based UUID of the edition's URI). Fixed once
// published; tests/vst3 pins them.
#pragma once

#include <cstdint>

#include "editions/common/edition_core.h"

namespace yorl::vst3 {

// The program list's parameter (the named settings), among the ids the core leaves to the formats.
inline constexpr uint32_t ProgramParameterId = edition::EditionIdBase;
// The one program list, of the root unit (id 0).
inline constexpr int32_t ProgramListId = 1;

// A UUID's 16 bytes (RFC 4122 order) as the platform's VST3 hosts compare a class id: on Windows
// in COM's order (the first three fields little-endian), elsewhere as they stand.
inline void ClassIdBytes(const uint8_t uuid[16], uint8_t id[16]) {
#if defined(_WIN32)
  static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
  static constexpr int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
  for (int i = 0; i < 16; ++i) id[i] = uuid[order[i]];
}

}  // namespace yorl::vst3

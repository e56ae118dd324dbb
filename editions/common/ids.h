// The ids that DAWs keep in their songs: fixed by the machine's declaration, never to change
// (tests/clap/edition_core_test.cpp pins them). Everything here reads constant data: [thread-safe].
#pragma once

#include <cstdint>

namespace yorl::edition {

// A parameter's id in every format is its index in the descriptor. Ids from EditionIdBase up are
// the formats' own (a VST3 program list's parameter, say); no machine has that many parameters.
inline constexpr uint32_t EditionIdBase = 0x40000000u;
inline constexpr uint32_t ParameterId(int index) { return static_cast<uint32_t>(index); }
// [thread-safe] The parameter with `id`, or -1 for an id that names none.
int ParameterIndexOfId(uint32_t id);

// The class ids: RFC 4122 name-based UUIDs (version 5: SHA-1, in the URL namespace) of the URI
// that the machine's declaration gives, in the RFC's byte order (the first byte is the top byte of
// time_low). CMake makes them at configure time (string(UUID ... TYPE SHA1), editions/common/
// CMakeLists.txt): `editionUuid` of the URI itself, `controllerUuid` of the URI and "#controller",
// kept for a format's further class.
#if defined(YORL_EDITION_UUID)
inline constexpr uint8_t editionUuid[16] = {YORL_EDITION_UUID};
inline constexpr uint8_t controllerUuid[16] = {YORL_EDITION_CONTROLLER_UUID};
#endif

}  // namespace yorl::edition

/*
 * Compares the id while still unsigned, so 0xFFFFFFFF gives -1.
 */
#include "editions/common/ids.h"

#include "editions/common/parameters.h"

namespace yorl::edition {

int ParameterIndexOfId(uint32_t id) { return id < static_cast<uint32_t>(ParameterCount()) ? static_cast<int>(id) : -1; }

}  // namespace yorl::edition

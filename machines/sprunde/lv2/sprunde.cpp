// The bounce echo's LV2 edition.
#include <iterator>

#include "machines/sprunde/bounce_echo.h"
#include "machines/sprunde/named_settings.h"
#include "editions/lv2/edition.h"

namespace yorl::lv2 {
namespace {
// One symbol for each parameter, in the order of the descriptor's list: Delta T, then Attenuation.
const char* const portSymbols[] = {"delta_t", "attenuation"};
}  // namespace

// Holds pointers to arrays of static storage, not copies; std::size takes both counts from the
// arrays, here 2 symbols and 4 settings, so they follow added entries.
const Edition thisEdition = {
    .uri = "urn:yorl:sprunde",
    .pluginClass = "DelayPlugin",
    .descriptor = &bounceEchoDescriptor,
    .portSymbols = portSymbols,
    .portSymbolCount = static_cast<int>(std::size(portSymbols)),
    .settings = bounceEchoSettings,
    .settingCount = static_cast<int>(std::size(bounceEchoSettings)),
    .createMachine = &CreateMachineOf<BounceEcho>,
};

}  // namespace yorl::lv2

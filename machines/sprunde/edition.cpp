// The bounce echo's edition record: its LV2, CLAP and VST3 editions are made from it.
#include <iterator>

#include "editions/common/edition.h"
#include "machines/sprunde/bounce_echo.h"
#include "machines/sprunde/named_settings.h"

namespace yorl::edition {
namespace {
const char* const symbols[] = {"delta_t", "attenuation"};
}  // namespace

const Edition thisEdition = {
    .uri = "urn:yorl:sprunde",
    .pluginClass = "DelayPlugin",
    .descriptor = &bounceEchoDescriptor,
    .symbols = symbols,
    .symbolCount = static_cast<int>(std::size(symbols)),
    .settings = bounceEchoSettings,
    .settingCount = static_cast<int>(std::size(bounceEchoSettings)),
    .quantities = bounceEchoQuantities,
    .createMachine = &CreateMachineOf<BounceEcho>,
};

}  // namespace yorl::edition

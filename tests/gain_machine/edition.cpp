// The gain's edition record: its LV2, CLAP and VST3 editions are made from it.
#include <iterator>

#include "editions/common/edition.h"
#include "machines/gain/gain.h"
#include "machines/gain/named_settings.h"

namespace yorl::edition {
namespace {
const char* const symbols[] = {"gain"};
}  // namespace

const Edition thisEdition = {
    .uri = "urn:yorl:gain",
    .pluginClass = "AmplifierPlugin",
    .descriptor = &gainDescriptor,
    .symbols = symbols,
    .symbolCount = static_cast<int>(std::size(symbols)),
    .settings = gainSettings,
    .settingCount = static_cast<int>(std::size(gainSettings)),
    .quantities = gainQuantities,
    .createMachine = &CreateMachineOf<GainMachine>,
};

}  // namespace yorl::edition

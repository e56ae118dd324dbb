// The gain's LV2 edition.
#include <iterator>

#include "editions/lv2/edition.h"
#include "machines/gain/gain.h"
#include "machines/gain/named_settings.h"

namespace yorl::lv2 {
namespace {
// One symbol for each parameter, in the descriptor's order.
const char* const portSymbols[] = {"gain"};
}  // namespace

// The counts are taken from the arrays themselves, so a new symbol or setting needs no change
// here. The record keeps pointers to data of static lifetime.
const Edition thisEdition = {
    .uri = "urn:yorl:gain",
    .pluginClass = "AmplifierPlugin",
    .descriptor = &gainDescriptor,
    .portSymbols = portSymbols,
    .portSymbolCount = static_cast<int>(std::size(portSymbols)),
    .settings = gainSettings,
    .settingCount = static_cast<int>(std::size(gainSettings)),
    .createMachine = &CreateMachineOf<GainMachine>,
};

}  // namespace yorl::lv2

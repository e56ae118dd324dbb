// The coefficient filter's LV2 edition.
#include <iterator>

#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/named_settings.h"
#include "editions/lv2/edition.h"

namespace yorl::lv2 {
namespace {
// Describes the coefficient filter to the LV2 side as one constant record. The symbols follow the
// parameter order; an LV2 symbol must be a plain identifier, so "a1 % 1+a2" appears here as
// a1_fraction.
const char* const portSymbols[] = {"b0", "a1_fraction", "b1", "a2", "b2"};
}  // namespace

const Edition thisEdition = {
    .uri = "urn:yorl:tavrin",
    .pluginClass = "FilterPlugin",
    .descriptor = &coefficientFilterDescriptor,
    .portSymbols = portSymbols,
    .portSymbolCount = static_cast<int>(std::size(portSymbols)),
    .settings = coefficientFilterSettings,
    .settingCount = static_cast<int>(std::size(coefficientFilterSettings)),
    .createMachine = &CreateMachineOf<CoefficientFilter>,
};

}  // namespace yorl::lv2

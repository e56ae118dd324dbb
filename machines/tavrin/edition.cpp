// The coefficient filter's edition record: its LV2, CLAP and VST3 editions are made from it.
#include <iterator>

#include "editions/common/edition.h"
#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/named_settings.h"

namespace yorl::edition {
namespace {
const char* const symbols[] = {"b0", "a1_fraction", "b1", "a2", "b2"};
}  // namespace

const Edition thisEdition = {
    .uri = "urn:yorl:tavrin",
    .pluginClass = "FilterPlugin",
    .descriptor = &coefficientFilterDescriptor,
    .symbols = symbols,
    .symbolCount = static_cast<int>(std::size(symbols)),
    .settings = coefficientFilterSettings,
    .settingCount = static_cast<int>(std::size(coefficientFilterSettings)),
    .quantities = coefficientFilterQuantities,
    .createMachine = &CreateMachineOf<CoefficientFilter>,
};

}  // namespace yorl::edition

// The coefficient filter's edition record: its LV2, CLAP and VST3 editions are made from it.
#include "editions/common/edition.h"
#include "machines/tavrin/coefficient_filter.h"
#include "machines/tavrin/named_settings.h"

namespace yorl::edition {
namespace {
const char* const symbols[] = {"b0", "a1_fraction", "b1", "a2", "b2"};
}  // namespace

// Its channels side by side in one pass: a stereo frame at about a mono sample's cost.
const Edition thisEdition =
    EditionOf<CoefficientFilter>("FilterPlugin", coefficientFilterDescriptor, symbols, coefficientFilterNamedSettings,
                                 &ChannelsFormOf<CoefficientFilter, &ProcessChannels>);

}  // namespace yorl::edition

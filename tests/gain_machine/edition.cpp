// The gain's edition record: its LV2, CLAP and VST3 editions are made from it.
#include "editions/common/edition.h"
#include "machines/gain/gain.h"
#include "machines/gain/named_settings.h"

namespace yorl::edition {
namespace {
const char* const symbols[] = {"gain"};
}  // namespace

const Edition thisEdition =
    EditionOf<GainMachine>("AmplifierPlugin", gainDescriptor, symbols, gainNamedSettings);

}  // namespace yorl::edition

// The bounce echo's edition record: its LV2, CLAP and VST3 editions are made from it.
#include "editions/common/edition.h"
#include "machines/sprunde/bounce_echo.h"
#include "machines/sprunde/named_settings.h"

namespace yorl::edition {
namespace {
const char* const symbols[] = {"delta_t", "attenuation"};
}  // namespace

const Edition thisEdition =
    EditionOf<BounceEcho>("DelayPlugin", bounceEchoDescriptor, symbols, bounceEchoNamedSettings);

}  // namespace yorl::edition

// The Yorl Sprunde plug-in: its descriptor, its two parameters and its one command.
#include "machines/sprunde/bounce_echo.h"

namespace yorl {

constexpr ParameterDescriptor deltaTParameter = {
    ParameterTypeWord, "Delta T", "Temps du premier rebond", 1, 65534, 65535, ParameterFlagsDefault, 4096};
constexpr ParameterDescriptor attenuationParameter = {
    ParameterTypeByte, "Attenuation", "Attenuation a chaque rebond", 0, 192, 255, ParameterFlagsDefault, 128};

namespace {
constexpr const ParameterDescriptor* parameters[] = {&deltaTParameter, &attenuationParameter};
}  // namespace

constexpr MachineDescriptor bounceEchoDescriptor =
    DescribeMachine<BounceEcho::ParameterValues, parameters>(bounceEchoIdentity);

const char aboutText[] = "Yorl Sprunde - A tribute to Velquist, coded in Dec.2000";

}  // namespace yorl

YORL_MACHINE_EXPORTS(yorl::BounceEcho, yorl::bounceEchoDescriptor)

// The Yorl Tavrin plug-in: its descriptor and its five parameters.
#include "machines/tavrin/coefficient_filter.h"

namespace yorl {
namespace {
// "a2" and "b2" share one description.
const char secondOrderDescription[] = "Second order mathematical term";
}  // namespace

// The extern declaration in the header gives this constexpr record external linkage. The default
// 49152 makes b0 = 16385 / 16384, just above 1.
constexpr ParameterDescriptor b0Parameter = {ParameterTypeWord, "b0", "Order-0 mathematical term (~DryThru)",
                                         0, 65534, 65535, ParameterFlagsDefault, 49152};
// The default 65534 is 32767 / 32768 of 1 + a2; applying a2's default in the same call multiplies
// it by 32767 / 32768 once more.
constexpr ParameterDescriptor a1Parameter = {ParameterTypeWord, "a1 % 1+a2", "First order mathematical term (~Cutoff)",
                                         0, 65534, 65535, ParameterFlagsDefault, 65534};
constexpr ParameterDescriptor b1Parameter = {ParameterTypeWord, "b1", "First order mathematical term (~filter mode)",
                                         0, 65534, 65535, ParameterFlagsDefault, 32767};
constexpr ParameterDescriptor a2Parameter = {ParameterTypeWord, "a2", secondOrderDescription,
                                         0, 65534, 65535, ParameterFlagsDefault, 32767};
// The default 16384 makes b2 = -16383 / 16384. With b0 and a1 near 1, the zero near z = -1 almost
// cancels the pole there, which leaves about 1 - z^-1.
constexpr ParameterDescriptor b2Parameter = {ParameterTypeWord, "b2", secondOrderDescription,
                                         0, 65534, 65535, ParameterFlagsDefault, 16384};

namespace {
// Same order as the fields of ParameterValues and the indexes of ParameterText; a swap here alone
// would pair a name with another coefficient.
constexpr const ParameterDescriptor* parameters[] = {&b0Parameter, &a1Parameter, &b1Parameter, &a2Parameter,
                                                     &b2Parameter};
}  // namespace

constexpr MachineDescriptor coefficientFilterDescriptor =
    DescribeMachine<CoefficientFilter::ParameterValues, parameters>(coefficientFilterIdentity);

}  // namespace yorl

YORL_MACHINE_EXPORTS(yorl::CoefficientFilter, yorl::coefficientFilterDescriptor)

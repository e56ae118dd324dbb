// The Yorl Gain plug-in: its descriptor and its one parameter.
#include "machines/gain/gain.h"

namespace yorl {

constexpr ParameterDescriptor gainParameter = {ParameterTypeWord, "Gain", "Gain, 32768 being unity",
                                               0, 65534, 65535, ParameterFlagsDefault, 32768};

namespace {
constexpr const ParameterDescriptor* parameters[] = {&gainParameter};
}  // namespace

constexpr MachineDescriptor gainDescriptor = DescribeMachine<GainMachine::ParameterValues, parameters>(gainIdentity);

}  // namespace yorl

YORL_MACHINE_EXPORTS(yorl::GainMachine, yorl::gainDescriptor)

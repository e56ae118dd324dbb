// libFuzzer target for one machine, linked with that machine's plug-in sources.
//
// The input is decoded into the calls a host could make after Initialize: value blocks with any
// raw values (in range, out of range, noValue) followed by ApplyParameters, ProcessBlock with any
// mode, counts up to a few thousand and samples straight from the input (NaN, infinities and
// subnormals included), ParameterText with any index, RunCommand, a new samplesPerTick; then the
// machine is destroyed. Sanitizers report any fault, overflow or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/machine_base.h"

extern "C" const yorl::MachineDescriptor* GetInfo();
extern "C" yorl::MachineBase* CreateMachine();

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Empty() const { return at >= size; }
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() { return Byte() | Byte() << 8; }
  uint32_t Long() { return Word() | Word() << 16; }
};

void YORL_THISCALL ShowMessage(yorl::HostServices*, const char* text) {
  // Touch the whole text, as a host showing it would.
  volatile size_t length = std::strlen(text);
  (void)length;
}
constexpr yorl::HostServicesOperations servicesOperations = {nullptr, nullptr, &ShowMessage};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const yorl::MachineDescriptor* descriptor = GetInfo();
  yorl::MachineBase* machine = CreateMachine();
  if (machine == nullptr) return 0;
  yorl::HostTiming timing{};
  timing.samplesPerTick = 1 + static_cast<int32_t>(in.Word());
  yorl::HostServices services{&servicesOperations};
  machine->timing = &timing;
  machine->services = &services;
  const yorl::MachineOperations& ops = *machine->operations;
  ops.Initialize(machine, in.Long());

  std::vector<float> block;
  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    switch (in.Byte() % 6) {
      case 0: {  // a value block, then ApplyParameters
        auto* values = static_cast<uint8_t*>(machine->values);
        int offset = 0;
        for (int i = 0; i < descriptor->parameterCount; ++i) {
          int width = yorl::ParameterFieldWidth(descriptor->parameters[i]->type);
          for (int b = 0; b < width; ++b) values[offset + b] = static_cast<uint8_t>(in.Byte());
          offset += width;
        }
        ops.ApplyParameters(machine);
        break;
      }
      case 1: {  // ProcessBlock with samples taken from the input
        int32_t count = 1 + static_cast<int32_t>(in.Word() % 4096);
        int32_t mode = static_cast<int32_t>(in.Byte());
        block.assign(count, 0.0f);
        size_t available = (in.size - in.at) / sizeof(float);
        for (int32_t i = 0; i < count && available > 0; ++i) {
          uint32_t bits = in.Long();
          std::memcpy(&block[i], &bits, sizeof bits);
          --available;
        }
        ops.ProcessBlock(machine, block.data(), count, mode);
        break;
      }
      case 2: {
        const char* text = ops.ParameterText(machine, static_cast<int32_t>(in.Long()), static_cast<int32_t>(in.Long()));
        if (text != nullptr && std::memchr(text, 0, yorl::ValueTextSize) == nullptr) __builtin_trap();
        break;
      }
      case 3:
        ops.RunCommand(machine, static_cast<int32_t>(in.Long()));
        break;
      case 4:
        timing.samplesPerTick = 1 + static_cast<int32_t>(in.Word());
        break;
      case 5:  // a small probe of the in-range indexes, as a host refreshing its display does
        for (int i = 0; i < descriptor->parameterCount; ++i) ops.ParameterText(machine, i, 0);
        break;
    }
  }
  ops.Destroy(machine, yorl::DestroyFreeStorage);
  return 0;
}

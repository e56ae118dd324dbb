// libFuzzer target for one machine, linked with that machine's plug-in sources and its model.
//
// The input is decoded into the calls a host could make after Initialize: value blocks with any
// raw values (in range, out of range, noValue) followed by ApplyParameters, ProcessBlock with any
// mode, counts up to a few thousand and samples straight from the input (NaN, infinities and
// subnormals included), ParameterText with any index, RunCommand, a new samplesPerTick. The model
// takes the same calls, and every result, every output sample and every text must be the model's,
// for each variant of the machine. Sanitizers report any fault, overflow or leak.
//
// One machine per variant lives for the whole process and is initialised afresh for each input,
// which is what keeps the rate up. On one input in 16 (by a checksum of the whole input, so that
// a finding replays the same way) the machines are destroyed and created anew first, and one more
// is created and destroyed without being initialised.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/machine_base.h"
#include "fuzz/model.h"

extern "C" const yorl::MachineDescriptor* GetInfo();
extern "C" yorl::MachineBase* CreateMachine();

namespace {

using namespace yorl;
using namespace yorl::fuzz;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Empty() const { return at >= size; }
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  // Little-endian; each low part read first (the operands of | have no set order).
  uint32_t Word() {
    const uint32_t low = Byte();
    return low | Byte() << 8;
  }
  uint32_t Long() {
    const uint32_t low = Word();
    return low | Word() << 16;
  }
};

// What the machines have shown through the host since the last look.
int messageCount = 0;
char lastMessage[256];

void YORL_THISCALL ShowMessage(HostServices*, const char* text) {
  ++messageCount;
  std::snprintf(lastMessage, sizeof lastMessage, "%s", text);
}
constexpr HostServicesOperations servicesOperations = {nullptr, nullptr, &ShowMessage};
HostServices services{&servicesOperations};
HostTiming timing{};

// One per variant. A plain array, so that the leak check at exit still finds them.
constexpr int MaxVariants = 8;
MachineBase* machines[MaxVariants];
int machineCount = 0;

[[noreturn]] void Differ(int step, int variant, const char* what) {
  char state[256];
  DescribeModel(state, sizeof state);
  std::fprintf(stderr, "==== machine and model differ at step %d, %s: %s\n     model: %s\n", step,
               VariantName(variant), what, state);
  __builtin_trap();
}

uint32_t Bits(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The same bits, or both NaN: which NaN an operation on two NaNs gives depends on operand order.
bool SameSample(float a, float b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }

void CheckText(int step, int variant, MachineBase* machine, int32_t index, int32_t value) {
  const char* text = machine->operations->ParameterText(machine, index, value);
  char expected[ValueTextSize];
  char what[128];
  if (!ModelText(index, timing.samplesPerTick, expected)) {
    if (text == nullptr) return;
    std::snprintf(what, sizeof what, "ParameterText(%d) gave a text where none is expected", index);
    Differ(step, variant, what);
  }
  if (text == nullptr || std::memchr(text, 0, ValueTextSize) == nullptr || std::strcmp(text, expected) != 0) {
    std::snprintf(what, sizeof what, "ParameterText(%d) gave \"%.16s\", not \"%s\"", index, text ? text : "(null)",
                  expected);
    Differ(step, variant, what);
  }
}

void StartMachines(bool fresh) {
  if (fresh) {
    for (int v = 0; v < machineCount; ++v) machines[v]->operations->Destroy(machines[v], DestroyFreeStorage);
    machineCount = 0;
    // Destroyed before Initialize, as a host may.
    if (MachineBase* bare = CreateMachine()) bare->operations->Destroy(bare, DestroyFreeStorage);
  }
  if (VariantCount() > MaxVariants) __builtin_trap();
  while (machineCount < VariantCount()) {
    MachineBase* machine = CreateMachine();
    if (machine == nullptr) __builtin_trap();
    machine->timing = &timing;
    machine->services = &services;
    machines[machineCount++] = machine;
  }
}

// FNV-1a over the whole input.
uint32_t Checksum(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

}  // namespace

// Says which variants this run checks, in the log before libFuzzer's own lines.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fprintf(stderr, "%s against its reference, variants:", GetInfo()->name);
  for (int v = 0; v < VariantCount(); ++v) std::fprintf(stderr, " %s", VariantName(v));
  std::fprintf(stderr, "\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const MachineDescriptor* descriptor = GetInfo();
  timing.samplesPerTick = 1 + static_cast<int32_t>(in.Word());
  const uint32_t hostValue = in.Long();
  StartMachines(Checksum(data, size) % 16 == 0);
  for (int v = 0; v < VariantCount(); ++v) {
    machines[v]->operations->Initialize(machines[v], hostValue);
    SelectVariant(machines[v], v);
  }
  ResetModel();

  std::vector<float> block, expected, actual;
  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    switch (in.Byte() % 6) {
      case 0: {  // a value block, then ApplyParameters
        uint8_t values[64];
        int size = 0;
        for (int i = 0; i < descriptor->parameterCount; ++i) {
          for (int b = ParameterFieldWidth(descriptor->parameters[i]->type); b > 0; --b) {
            values[size++] = static_cast<uint8_t>(in.Byte());
          }
        }
        for (int v = 0; v < machineCount; ++v) {
          std::memcpy(machines[v]->values, values, size);
          machines[v]->operations->ApplyParameters(machines[v]);
        }
        ApplyModel(values, size);
        break;
      }
      case 1: {  // ProcessBlock with samples taken from the input
        const int32_t count = 1 + static_cast<int32_t>(in.Word() % 4096);
        const int32_t mode = static_cast<int32_t>(in.Byte());
        block.assign(count, 0.0f);
        for (int32_t i = 0; i < count && in.size - in.at >= sizeof(float); ++i) {
          const uint32_t bits = in.Long();
          std::memcpy(&block[i], &bits, sizeof bits);
        }
        expected = block;
        const bool expectedResult = ProcessModel(expected.data(), count, mode);
        for (int v = 0; v < VariantCount(); ++v) {
          actual = block;
          const bool result = machines[v]->operations->ProcessBlock(machines[v], actual.data(), count, mode);
          char what[160];
          if (result != expectedResult) {
            std::snprintf(what, sizeof what, "ProcessBlock(%d samples, mode %d) gave %d", count, mode, result);
            Differ(step, v, what);
          }
          for (int32_t i = 0; i < count; ++i) {
            if (SameSample(actual[i], expected[i])) continue;
            std::snprintf(what, sizeof what, "ProcessBlock(%d samples, mode %d): sample %d is %a (0x%08x), not %a (0x%08x)",
                          count, mode, i, actual[i], Bits(actual[i]), expected[i], Bits(expected[i]));
            Differ(step, v, what);
          }
        }
        break;
      }
      case 2: {
        const auto index = static_cast<int32_t>(in.Long());
        const auto value = static_cast<int32_t>(in.Long());
        for (int v = 0; v < VariantCount(); ++v) CheckText(step, v, machines[v], index, value);
        break;
      }
      case 3: {
        const auto command = static_cast<int32_t>(in.Long());
        const char* message = ModelMessage();
        for (int v = 0; v < VariantCount(); ++v) {
          messageCount = 0;
          machines[v]->operations->RunCommand(machines[v], command);
          if (messageCount != (message != nullptr ? 1 : 0) || (message && std::strcmp(lastMessage, message) != 0)) {
            char what[400];
            std::snprintf(what, sizeof what, "RunCommand(%d) showed %d messages, the last \"%s\"", command,
                          messageCount, messageCount ? lastMessage : "");
            Differ(step, v, what);
          }
        }
        break;
      }
      case 4:
        timing.samplesPerTick = 1 + static_cast<int32_t>(in.Word());
        break;
      case 5:  // every index and the first beyond them, as a host refreshing its display does
        for (int v = 0; v < VariantCount(); ++v) {
          for (int i = 0; i <= descriptor->parameterCount; ++i) CheckText(step, v, machines[v], i, 0);
        }
        break;
    }
  }
  return 0;
}

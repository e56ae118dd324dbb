// Drives one machine through a long, seeded sequence of host calls and writes everything it
// answers (output samples, results, texts) to a file. Built natively and for Win32, so that the
// same scenario through the .so and through the DLL under wine can be compared byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/core/in_process.h"
#include "tests/parity/parity_start.h"

namespace {

// splitmix64: the same numbers on every platform and standard library.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // A sample in [-1, 1) on a 2^-24 grid, exactly representable as a float.
  float Sample() { return static_cast<float>(static_cast<int32_t>(Below(1u << 25)) - (1 << 24)) / 16777216.0f; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: machine_scenario PLUGIN SEED ROUNDS OUTPUT\n");
    return 2;
  }
  std::unique_ptr<yorl::host::InProcessLibrary> library;
  std::FILE* out = nullptr;
  if (!yorl::parity::Start(argv[1], argv[4], &library, &out)) return 1;
  Random random{std::strtoull(argv[2], nullptr, 10)};
  long rounds = std::strtol(argv[3], nullptr, 10);
  auto machine = yorl::host::HostedMachine::Create(*library, 1 + static_cast<int32_t>(random.Below(6000)));
  if (!machine) {
    std::fprintf(stderr, "CreateMachine gave no machine\n");
    return 1;
  }
  machine->Initialize();
  const auto& fields = library->fields();
  std::vector<float> block;
  for (long round = 0; round < rounds; ++round) {
    std::vector<std::optional<uint32_t>> values(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const yorl::ParameterDescriptor& p = *fields[i].descriptor;
      if (random.Below(3) != 0) values[i] = p.minValue + random.Below(static_cast<uint32_t>(p.maxValue - p.minValue + 1));
    }
    machine->Apply(values);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto text = machine->ParameterText(static_cast<int32_t>(i));
      std::fprintf(out, "text %zu %s\n", i, text ? text->c_str() : "(null)");
    }
    int32_t count = 1 + static_cast<int32_t>(random.Below(random.Below(4) == 0 ? 16 : 4000));
    static const int32_t modes[] = {0, 1, 2, 3, 3, 3, 3, 3};
    int32_t mode = modes[random.Below(8)];
    block.resize(count);
    for (float& s : block) s = random.Sample() * (random.Below(8) == 0 ? 0.0f : 1.0f);
    bool result = machine->ProcessBlock(block.data(), count, mode);
    std::fprintf(out, "block %ld count %d mode %d result %d\n", round, count, mode, result ? 1 : 0);
    std::fwrite(block.data(), sizeof(float), block.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

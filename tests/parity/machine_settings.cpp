// Plays one machine's starting state and each of its named settings over a fixed input that holds
// subnormals, NaN and infinities, cut into blocks of 1, 37, 64 and 4096 samples, and writes every
// result and output sample to a file. Built natively and for each cross target, so that the bytes
// of a build for another processor can be compared with the native build's.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "host/core/in_process.h"
#include "host/core/named_settings.h"
#include "tests/parity/parity_start.h"

namespace {

constexpr int32_t BlockSizes[] = {1, 37, 64, 4096};
constexpr int32_t InputLength = 16384;

// Noise on a 2^-24 grid (a fixed linear congruential sequence), with stretches that bring in what
// the machines' exact paths and their recoveries are for: subnormals of both signs among the noise
// and alone, tiny normals, quiet and signalling NaNs, and infinities of both signs close enough for
// an echo to meet one with the other.
std::vector<float> Input() {
  std::vector<float> input(InputLength);
  uint32_t state = 12345;
  for (int32_t i = 0; i < InputLength; ++i) {
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(state >> 7) - (1 << 24)) / 16777216.0f;
    const uint32_t subnormal = (state >> 9 & 0x007fffffu) | 1u | (state & 0x80000000u);
    float& x = input[i];
    switch (i / 2048) {
      case 0: x = noise; break;
      case 1: x = i % 7 == 0 ? std::bit_cast<float>(subnormal) : noise; break;
      case 2: x = i % 3 == 0 ? std::bit_cast<float>(subnormal) : 0.0f; break;
      case 3: x = i % 5 == 0 ? noise * 0x1p-100f : std::bit_cast<float>(subnormal); break;
      case 4: x = noise; break;
      default: x = noise * 0x1p-120f; break;
    }
  }
  const float infinity = std::numeric_limits<float>::infinity();
  input[1000] = std::bit_cast<float>(0x7fc00000u);
  input[1001] = std::bit_cast<float>(0xffc12345u);
  input[1002] = std::bit_cast<float>(0x7f800001u);  // signalling
  // NaNs of other payloads where the starting echo's first tap reads the ones above.
  input[6512] = std::bit_cast<float>(0x7fc0beefu);
  input[6513] = std::bit_cast<float>(0xff812345u);
  input[9000] = infinity;
  input[9001] = -infinity;
  input[9002] = infinity;
  input[12000] = -infinity;
  input[12001] = 0x1p127f;
  input[12002] = -0x1p127f;
  return input;
}

bool Play(yorl::host::InProcessLibrary& library, const char* name, const std::vector<std::optional<uint32_t>>& values,
          const std::vector<float>& input, std::FILE* out) {
  for (int32_t blockSize : BlockSizes) {
    auto machine = yorl::host::HostedMachine::Create(library, blockSize);
    if (!machine) {
      std::fprintf(stderr, "CreateMachine gave no machine\n");
      return false;
    }
    machine->Initialize();
    machine->Apply(values);
    std::fprintf(out, "setting %s block %d results", name, blockSize);
    std::vector<float> samples = input;
    for (int32_t at = 0; at < InputLength; at += blockSize) {
      const int32_t count = std::min(blockSize, InputLength - at);
      std::fprintf(out, " %d", machine->ProcessBlock(samples.data() + at, count, 3) ? 1 : 0);
    }
    std::fprintf(out, "\n");
    std::fwrite(samples.data(), sizeof(float), samples.size(), out);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: machine_settings PLUGIN OUTPUT\n");
    return 2;
  }
  std::unique_ptr<yorl::host::InProcessLibrary> library;
  std::FILE* out = nullptr;
  if (!yorl::parity::Start(argv[1], argv[2], &library, &out)) return 1;
  const auto settings = yorl::host::NamedSettingsFor(library->descriptor());
  if (settings.empty()) {
    std::fprintf(stderr, "%s: no named settings\n", argv[1]);
    return 1;
  }
  const std::vector<float> input = Input();
  const std::size_t count = library->fields().size();
  bool played = Play(*library, "(starting state)", std::vector<std::optional<uint32_t>>(count), input, out);
  for (const yorl::NamedSetting& setting : settings) {
    std::vector<std::optional<uint32_t>> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = setting.values[i];
    played = played && Play(*library, setting.name, values, input, out);
  }
  return std::fclose(out) == 0 && played ? 0 : 1;
}

/*
 * Gathers the machines' case lists and gives the benchmark programs what they share: repeating
 * input signals, plug-in directories from the command line, and machines loaded and set up for a
 * case. A separate untimed pass counts the blocks that involve subnormal arithmetic. For each side
 * and block size it takes a fresh processor and signal, clears the floating-point status flags
 * before each block and reads them after it.
 */
#include "bench/cases.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace yorl::bench {

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (std::vector<Case> (*casesOf)() : {&FilterCases, &BounceCases}) {
    // The temporary vector lives until the loop ends, so its cases can be moved out.
    for (Case& c : casesOf()) cases.push_back(std::move(c));
  }
  return cases;
}

// The position is held by shared pointer, so copies of the returned signal advance together.
// `samples` must not be empty, as the position is taken modulo its size.
Signal CycledSignal(std::shared_ptr<const std::vector<float>> samples) {
  auto at = std::make_shared<size_t>(0);
  Signal signal;
  signal.fill = [samples, at](float* block, int32_t count) {
    for (int32_t done = 0; done < count;) {
      // A block crossing the end is copied in pieces: with 131072 samples and blocks of 2756, the
      // 48th takes the last 1540, then 1216 from the start.
      const int32_t n = std::min<int32_t>(count - done, static_cast<int32_t>(samples->size() - *at));
      std::memcpy(block + done, samples->data() + *at, sizeof(float) * n);
      done += n;
      *at = (*at + n) % samples->size();
    }
  };
  return signal;
}

Signal NoiseSignal(int32_t mode) {
  // A few seconds of noise from a 32-bit linear congruential generator, cycled through.
  auto noise = std::make_shared<std::vector<float>>(1 << 17);
  uint32_t state = 12345;
  for (float& s : *noise) {
    state = state * 1664525u + 1013904223u;
    // Reading the state as signed centres the noise on zero: 0xC0000000 becomes -1073741824, hence
    // -0.5.
    s = static_cast<float>(static_cast<int32_t>(state)) * (1.0f / 2147483648.0f);
  }
  Signal signal = CycledSignal(noise);
  signal.refill = (mode & ModeOutput) != 0;
  return signal;
}

namespace {

constexpr uint32_t SubnormalFlags = (1u << 1) | (1u << 4);  // MXCSR's denormal-operand and underflow flags

long SubnormalFlagBlocks(Processor& processor, const Case& c, int32_t blockSize, long blocks) {
  Signal signal = c.signal();
  std::vector<float> block(blockSize);
  if (signal.prime) signal.prime(processor, blockSize);
  // The only fill for a signal that does not refill; one that does overwrites it before the first
  // counted block.
  signal.fill(block.data(), blockSize);
  const long primeEvery = signal.PrimeEveryBlocks(blockSize);
  const uint32_t caller = _mm_getcsr();
  long flagged = 0;
  for (long b = 0; b < blocks; ++b) {
    if (primeEvery != 0 && b != 0 && b % primeEvery == 0) signal.prime(processor, blockSize);
    if (signal.refill) signal.fill(block.data(), blockSize);
    // The flags are sticky, so they are cleared for each block, and only after the prime and the
    // fill, whose own arithmetic must not count. Masks and rounding mode stay the caller's.
    _mm_setcsr(caller & ~0x3fu);
    processor.ProcessBlock(block.data(), blockSize, c.mode);
    // Adds one at most per block, even when both flags are set.
    flagged += (_mm_getcsr() & SubnormalFlags) != 0;
  }
  _mm_setcsr(caller);
  return flagged;
}

}  // namespace

void PrintSubnormalFlagBlocks(const std::vector<Case>& cases, const std::string& pluginDirectory,
                              const std::string& earlierDirectory) {
  bool first = true;
  for (const Case& c : cases) {
    if (!c.countSubnormalFlags) continue;
    if (first) {
      std::printf("\n%-30s %6s %10s %10s %10s", "flagged blocks", "block", "reference", "machine", "floor");
      if (!earlierDirectory.empty()) std::printf(" %10s", "earlier");
      std::printf("   (blocks raising the denormal or underflow flag)\n");
      first = false;
    }
    for (int32_t blockSize : BlockSizes()) {
      // Gives 4096 blocks of 256, or 380 of 2756 with the remainder dropped.
      const long blocks = std::max(1L, (1L << 20) / blockSize);
      std::string error;
      std::unique_ptr<Processor> machine = MachineProcessor::Open(c, pluginDirectory, &error);
      if (!machine) {
        std::printf("%-30s %6d %s\n", c.name.c_str(), blockSize, error.c_str());
        continue;
      }
      auto count = [&](std::unique_ptr<Processor> processor) {
        return std::to_string(SubnormalFlagBlocks(*processor, c, blockSize, blocks)) + "/" + std::to_string(blocks);
      };
      // The counts may be evaluated in any order, since each has its own processor and signal.
      std::printf("%-30s %6d %10s %10s %10s", c.name.c_str(), blockSize, count(c.reference()).c_str(),
                  count(std::move(machine)).c_str(), c.floor ? count(c.floor()).c_str() : "-");
      if (!earlierDirectory.empty()) {
        std::unique_ptr<Processor> earlier = MachineProcessor::Open(c, earlierDirectory, &error);
        std::printf(" %10s", earlier ? count(std::move(earlier)).c_str() : "-");
      }
      std::printf("\n");
    }
  }
  std::fflush(stdout);
}

namespace {

// The first match wins; the result points into argv just past the flag, at an empty string when
// nothing follows.
const char* Option(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return argv[i] + std::strlen(flag);
  }
  return nullptr;
}

}  // namespace

std::string PluginDirectory(int argc, char** argv) {
  const char* directory = Option(argc, argv, "--plugin-dir=");
  return directory != nullptr ? directory : YORL_BENCH_PLUGIN_DIR;
}

std::string EarlierPluginDirectory(int argc, char** argv) {
  const char* directory = Option(argc, argv, "--earlier-plugin-dir=");
  return directory != nullptr ? directory : "";
}

std::unique_ptr<MachineProcessor> MachineProcessor::Open(const Case& c, const std::string& directory,
                                                         std::string* error) {
  std::unique_ptr<MachineProcessor> processor(new MachineProcessor());
  processor->library_ = host::InProcessLibrary::Open(directory + "/" + c.plugin + YORL_PLUGIN_SUFFIX, error);
  if (!processor->library_) return nullptr;
  processor->machine_ = processor->library_->NewInProcessMachine(2756);
  if (!processor->machine_) {
    *error = c.plugin + " gave no machine";
    return nullptr;
  }
  // Initialize comes before the values, which would otherwise have no starting state to change.
  processor->machine_->Initialize();
  if (!c.values.empty()) processor->machine_->Apply(c.values);
  if (c.configure) c.configure(*processor->machine_->machine());
  return processor;
}

}  // namespace yorl::bench

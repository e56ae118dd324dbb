// What the benchmarks measure: each case is one machine in one setting, driven through its
// plug-in as the host drives it, and beside it that machine's plain reference in the same setting
// and, where a case gives one, a floor: the least work per sample that any implementation must do.
//
// Both benchmark programs (Google Benchmark natively, the timing program for the Win32 DLLs under
// wine) run the same cases. A machine adds its cases in a file of its own (bounce_cases.cpp), its
// function below and in the list of AllCases, and its reference in bench/reference/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/in_process.h"

namespace yorl::bench {

// Anything that processes blocks in place as `ProcessBlock` does.
class Processor {
 public:
  virtual ~Processor() = default;
  virtual bool ProcessBlock(float* samples, int32_t count, int32_t mode) = 0;
};

// A reference machine of the benchmarks' own, held by value.
template <class Reference>
class ReferenceProcessor : public Processor {
 public:
  Reference reference;
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override {
    return reference.ProcessBlock(samples, count, mode);
  }
};

// What each block holds when it is handed over, and how the processor is brought to the state
// being measured. Both sides of a case get the same.
struct Signal {
  // Before timing, with the block size, if given: e.g. a loud block that a decaying tail follows.
  std::function<void(Processor&, int32_t blockSize)> prime;
  // When not 0, `prime` runs again once about this many samples have been timed since the last
  // time (in whole blocks, at least one), outside the timing, so that a state that wears off (a
  // tail decaying to zero) lasts for the whole measurement.
  long primeEverySamples = 0;
  // `primeEverySamples` in blocks of `blockSize`; 0 for never.
  long PrimeEveryBlocks(int32_t blockSize) const {
    return primeEverySamples == 0 ? 0 : std::max(1L, primeEverySamples / blockSize);
  }
  // Writes the next block's input.
  std::function<void(float* block, int32_t count)> fill;
  // False: the block is filled once and handed over again as the last call left it.
  bool refill = true;
};

struct Case {
  std::string name;    // "machine/setting", e.g. "bounce/start"
  std::string plugin;  // the deliverable's file name without suffix
  std::vector<std::optional<uint32_t>> values;  // applied after Initialize; none: the starting state
  int32_t mode;
  // Optional: applied to the machine object itself after `values`, e.g. to force a code path.
  std::function<void(MachineBase& machine)> configure;
  std::function<std::unique_ptr<Processor>()> reference;  // in the state `values` give
  // Optional: the least work any implementation must do per sample, in the same state.
  std::function<std::unique_ptr<Processor>()> floor;
  std::function<Signal()> signal;  // a fresh one for each side
  // Report, beside the timing, how many blocks of each side raise MXCSR's denormal-operand or
  // underflow flag (each such operation takes a slow assist on many processors, not on all).
  bool countSubnormalFlags = false;
};

// Block sizes of the measurements: one host tick, short and long.
inline const std::vector<int32_t>& BlockSizes() {
  static const std::vector<int32_t> sizes = {256, 2756};
  return sizes;
}

// Every case, machine by machine.
std::vector<Case> AllCases();
// One machine's cases, each in a file of its own.
std::vector<Case> BounceCases();
std::vector<Case> FilterCases();

// Uniform noise in [-1, 1), the same sequence everywhere, handed out block by block; refilled
// before every call whose `mode` writes output, so that output never comes back as input.
Signal NoiseSignal(int32_t mode);
// `samples` handed out block by block, cycled through from the start when they run out.
Signal CycledSignal(std::shared_ptr<const std::vector<float>> samples);

// For every case that asks for it, at every block size: how many of 2^20 samples' worth of blocks,
// from the signal's prime on, raised the denormal-operand or underflow flag, side by side (the
// earlier build's machine too, when `earlierDirectory` is not empty). Printed after the timing,
// outside it.
void PrintSubnormalFlagBlocks(const std::vector<Case>& cases, const std::string& pluginDirectory,
                              const std::string& earlierDirectory);

// The directory of the plug-ins: `--plugin-dir=DIR` among the arguments, or this build's.
std::string PluginDirectory(int argc, char** argv);
// `--earlier-plugin-dir=DIR`, or empty: the plug-ins of another build of the same machines (a
// checkout of main, say), measured as a fourth side so that a change's cost shows in one run.
// The cases' `configure` is applied to them too, so their classes must be laid out alike.
std::string EarlierPluginDirectory(int argc, char** argv);

// The machine side of a case: loaded from `directory`, initialised, `values` applied.
class MachineProcessor : public Processor {
 public:
  // Null, with the reason in `error`, when the plug-in cannot be loaded or gives no machine.
  static std::unique_ptr<MachineProcessor> Open(const Case& c, const std::string& directory, std::string* error);
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override {
    return machine_->ProcessBlock(samples, count, mode);
  }

 private:
  std::unique_ptr<host::InProcessLibrary> library_;
  std::unique_ptr<host::InProcessMachine> machine_;
};

}  // namespace yorl::bench

// Google Benchmark of every case at every block size, the reference and the machine registered
// side by side. After the usual table it prints each pair's nanoseconds per sample and the
// reference-to-machine ratio, from the median of the repetitions when there are several.
//
//   machine_bench [--plugin-dir=DIR] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/cases.h"

namespace yorl::bench {
namespace {

std::string pluginDirectory;

void Measure(benchmark::State& state, const Case& c, bool machineSide, int32_t blockSize) {
  std::unique_ptr<Processor> processor;
  if (machineSide) {
    std::string error;
    processor = MachineProcessor::Open(c, pluginDirectory, &error);
    if (!processor) {
      state.SkipWithError(error.c_str());
      return;
    }
  } else {
    processor = c.reference();
  }
  Signal signal = c.signal();
  std::vector<float> block(blockSize);
  if (signal.prime) signal.prime(*processor, blockSize);
  signal.fill(block.data(), blockSize);
  long sincePrime = 0;
  for (auto _ : state) {
    if (signal.primeEvery != 0 && ++sincePrime > signal.primeEvery) {
      state.PauseTiming();
      signal.prime(*processor, blockSize);
      sincePrime = 1;
      state.ResumeTiming();
    }
    if (signal.refill) signal.fill(block.data(), blockSize);
    benchmark::DoNotOptimize(processor->ProcessBlock(block.data(), blockSize, c.mode));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

struct Pair {
  std::string caseName;
  int32_t blockSize;
  std::vector<double> referenceNs, machineNs;  // per sample, one per repetition
  double referenceMedian = 0, machineMedian = 0;  // from aggregates, when only those are reported
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The console table, then the ratios of each pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // In colour only on a terminal: a reporter of one's own does not get the library's own choice.
  explicit RatioReporter(std::vector<Pair>* pairs)
      : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular), pairs_(pairs) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Names are "<case>/<block size>/<side>".
      const std::string& name = run.run_name.function_name;
      const size_t side = name.rfind('/');
      const bool machine = name.compare(side + 1, std::string::npos, "machine") == 0;
      for (Pair& pair : *pairs_) {
        if (name.compare(0, side, pair.caseName + "/" + std::to_string(pair.blockSize)) != 0) continue;
        const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit) /
                          pair.blockSize;
        if (run.run_type == Run::RT_Iteration) {
          (machine ? pair.machineNs : pair.referenceNs).push_back(ns);
        } else if (run.aggregate_name == "median") {
          (machine ? pair.machineMedian : pair.referenceMedian) = ns;
        }
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %6s %14s %14s %8s\n", "ns per sample", "block", "reference", "machine", "ratio");
    for (const Pair& pair : *pairs_) {
      const double reference = pair.referenceNs.empty() ? pair.referenceMedian : Median(pair.referenceNs);
      const double machine = pair.machineNs.empty() ? pair.machineMedian : Median(pair.machineNs);
      if (reference <= 0 || machine <= 0) continue;  // filtered out, or failed
      std::printf("%-28s %6d %14.3f %14.3f %7.1fx\n", pair.caseName.c_str(), pair.blockSize, reference, machine,
                  reference / machine);
    }
    std::fflush(stdout);
  }

 private:
  std::vector<Pair>* pairs_;
};

}  // namespace
}  // namespace yorl::bench

int main(int argc, char** argv) {
  using namespace yorl::bench;
  benchmark::Initialize(&argc, argv);
  pluginDirectory = PluginDirectory(argc, argv);
  static const std::vector<Case> cases = AllCases();
  std::vector<Pair> pairs;
  for (const Case& c : cases) {
    for (int32_t blockSize : BlockSizes()) {
      const std::string stem = c.name + "/" + std::to_string(blockSize);
      benchmark::RegisterBenchmark((stem + "/reference").c_str(), Measure, c, false, blockSize);
      benchmark::RegisterBenchmark((stem + "/machine").c_str(), Measure, c, true, blockSize);
      pairs.push_back({c.name, blockSize, {}, {}});
    }
  }
  RatioReporter reporter(&pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

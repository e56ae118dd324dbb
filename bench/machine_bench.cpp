// Google Benchmark of every case at every block size, the reference, the machine and the case's
// floor (if it has one) registered side by side, and with --earlier-plugin-dir the machine of
// another build too. After the usual table it prints each case's nanoseconds per sample, the
// reference-to-machine ratio, the machine-to-floor ratio and the machine-to-earlier ratio, from
// the median of the repetitions when there are several.
//
//   machine_bench [--plugin-dir=DIR] [--earlier-plugin-dir=DIR] [Google Benchmark flags]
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
std::string earlierDirectory;

enum Side { ReferenceSide, MachineSide, FloorSide, EarlierSide };
const char* const sideNames[] = {"reference", "machine", "floor", "earlier"};

void Measure(benchmark::State& state, const Case& c, Side side, int32_t blockSize) {
  std::unique_ptr<Processor> processor;
  if (side == MachineSide || side == EarlierSide) {
    std::string error;
    processor = MachineProcessor::Open(c, side == MachineSide ? pluginDirectory : earlierDirectory, &error);
    if (!processor) {
      state.SkipWithError(error.c_str());
      return;
    }
  } else {
    processor = side == FloorSide ? c.floor() : c.reference();
  }
  Signal signal = c.signal();
  std::vector<float> block(blockSize);
  if (signal.prime) signal.prime(*processor, blockSize);
  signal.fill(block.data(), blockSize);
  const long primeEvery = signal.PrimeEveryBlocks(blockSize);
  long sincePrime = 0;
  for (auto _ : state) {
    if (primeEvery != 0 && ++sincePrime > primeEvery) {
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

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Pair {
  std::string caseName;
  int32_t blockSize;
  std::vector<double> ns[4];  // per sample, one per repetition, by side
  double median[4] = {0, 0, 0, 0};  // from aggregates, when only those are reported
  double Nanoseconds(Side side) const { return ns[side].empty() ? median[side] : Median(ns[side]); }
};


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
      int which = ReferenceSide;
      while (which < EarlierSide && name.compare(side + 1, std::string::npos, sideNames[which]) != 0) ++which;
      for (Pair& pair : *pairs_) {
        if (name.compare(0, side, pair.caseName + "/" + std::to_string(pair.blockSize)) != 0) continue;
        const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit) /
                          pair.blockSize;
        if (run.run_type == Run::RT_Iteration) {
          pair.ns[which].push_back(ns);
        } else if (run.aggregate_name == "median") {
          pair.median[which] = ns;
        }
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-30s %6s %10s %10s %10s %10s %10s", "ns per sample", "block", "reference", "machine",
                "floor", "ref/mach", "mach/floor");
    std::printf(earlierDirectory.empty() ? "\n" : " %10s %10s\n", "earlier", "mach/earl");
    for (const Pair& pair : *pairs_) {
      const double reference = pair.Nanoseconds(ReferenceSide);
      const double machine = pair.Nanoseconds(MachineSide);
      const double floor = pair.Nanoseconds(FloorSide);
      if (reference <= 0 || machine <= 0) continue;  // filtered out, or failed
      std::printf("%-30s %6d %10.3f %10.3f", pair.caseName.c_str(), pair.blockSize, reference, machine);
      if (floor > 0) {
        std::printf(" %10.3f %9.2fx %9.2fx", floor, reference / machine, machine / floor);
      } else {
        std::printf(" %10s %9.2fx %10s", "-", reference / machine, "-");
      }
      const double earlier = pair.Nanoseconds(EarlierSide);
      if (earlier > 0) std::printf(" %10.3f %9.3fx", earlier, machine / earlier);
      std::printf("\n");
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
  earlierDirectory = EarlierPluginDirectory(argc, argv);
  static const std::vector<Case> cases = AllCases();
  std::vector<Pair> pairs;
  for (const Case& c : cases) {
    for (int32_t blockSize : BlockSizes()) {
      const std::string stem = c.name + "/" + std::to_string(blockSize);
      benchmark::RegisterBenchmark((stem + "/reference").c_str(), Measure, c, ReferenceSide, blockSize);
      benchmark::RegisterBenchmark((stem + "/machine").c_str(), Measure, c, MachineSide, blockSize);
      if (c.floor) benchmark::RegisterBenchmark((stem + "/floor").c_str(), Measure, c, FloorSide, blockSize);
      if (!earlierDirectory.empty()) {
        benchmark::RegisterBenchmark((stem + "/earlier").c_str(), Measure, c, EarlierSide, blockSize);
      }
      Pair pair;
      pair.caseName = c.name;
      pair.blockSize = blockSize;
      pairs.push_back(pair);
    }
  }
  RatioReporter reporter(&pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<Case> measured;
  for (const Case& c : cases) {
    for (const Pair& pair : pairs) {
      if (pair.caseName == c.name && pair.Nanoseconds(MachineSide) > 0) {
        measured.push_back(c);
        break;
      }
    }
  }
  PrintSubnormalFlagBlocks(measured, pluginDirectory, earlierDirectory);
  benchmark::Shutdown();
  return 0;
}

// Times every case at every block size, the machine beside its reference, the case's floor (if
// it has one) and with --earlier-plugin-dir the machine of another build, in one process. This is
// the benchmark of the Win32 DLLs under wine, where Google Benchmark is not at hand; natively it
// also runs, as a check on the other.
//
// Each round measures every side, in an order that turns from round to round, for about 20 ms
// each. The figures are the medians over the rounds, and the ratios the medians of the rounds'
// ratios, so that a drift of the machine's speed during the run touches all sides alike.
//
//   machine_timing [--plugin-dir=DIR] [--earlier-plugin-dir=DIR] [--rounds=N] [--only=TEXT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cases.h"

namespace yorl::bench {
namespace {

using Clock = std::chrono::steady_clock;

// One side of a case, ready to run block after block.
struct Side {
  std::unique_ptr<Processor> processor;
  Signal signal;
  std::vector<float> block;
  int32_t mode;
  long primeEvery;
  long blocksPerMeasurement = 1;
  long sincePrime = 0;  // timed blocks since the last prime

  Side(std::unique_ptr<Processor> p, const Case& c, int32_t blockSize)
      : processor(std::move(p)), signal(c.signal()), block(blockSize), mode(c.mode),
        primeEvery(signal.PrimeEveryBlocks(blockSize)) {
    if (signal.prime) signal.prime(*processor, blockSize);
    signal.fill(block.data(), blockSize);
  }

  // Seconds for `blocks` calls, not counting the primes between them.
  double Run(long blocks) {
    const int32_t count = static_cast<int32_t>(block.size());
    volatile bool sink = false;
    double seconds = 0.0;
    for (long done = 0; done < blocks;) {
      if (primeEvery != 0 && sincePrime == primeEvery) {
        signal.prime(*processor, count);
        sincePrime = 0;
      }
      long stretch = blocks - done;
      if (primeEvery != 0) stretch = std::min(stretch, primeEvery - sincePrime);
      const auto start = Clock::now();
      for (long b = 0; b < stretch; ++b) {
        if (signal.refill) signal.fill(block.data(), count);
        sink = processor->ProcessBlock(block.data(), count, mode);
      }
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      done += stretch;
      sincePrime += stretch;
    }
    (void)sink;
    return seconds;
  }

  // Finds how many calls take about `seconds`; the calls also warm the caches.
  void Calibrate(double seconds) {
    long blocks = 1;
    double elapsed = Run(blocks);
    while (elapsed < seconds / 4) {
      blocks *= 2;
      elapsed = Run(blocks);
    }
    blocksPerMeasurement = std::max(1L, static_cast<long>(blocks * seconds / elapsed));
  }

  double NanosecondsPerSample() {
    return Run(blocksPerMeasurement) * 1e9 / (static_cast<double>(blocksPerMeasurement) * block.size());
  }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

const char* Option(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return argv[i] + std::strlen(flag);
  }
  return nullptr;
}

}  // namespace
}  // namespace yorl::bench

int main(int argc, char** argv) {
  using namespace yorl::bench;
  const std::string directory = PluginDirectory(argc, argv);
  const std::string earlierDirectory = EarlierPluginDirectory(argc, argv);
  const char* roundsText = Option(argc, argv, "--rounds=");
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 9;
  const char* only = Option(argc, argv, "--only=");
  // --blocks=128,256: other block sizes than the usual ones (the web bench asks for the worklet's 128).
  std::vector<int32_t> blockSizes = BlockSizes();
  if (const char* blocksText = Option(argc, argv, "--blocks=")) {
    blockSizes.clear();
    for (const char* p = blocksText; *p != '\0';) {
      char* end = nullptr;
      const long size = std::strtol(p, &end, 10);
      if (end == p || size < 1 || size > 1 << 20) {
        std::fprintf(stderr, "--blocks= takes block sizes from 1 to 1048576, split by commas: %s\n", blocksText);
        return 2;
      }
      blockSizes.push_back(static_cast<int32_t>(size));
      p = *end == ',' ? end + 1 : end;
    }
  }

  std::printf("%-30s %6s %10s %10s %10s %10s %10s", "ns per sample", "block", "reference", "machine", "floor",
              "ref/mach", "mach/floor");
  if (!earlierDirectory.empty()) std::printf(" %10s %10s", "earlier", "mach/earl");
  std::printf("   (median of %d rounds)\n", rounds);
  int failures = 0;
  std::vector<Case> cases;
  for (Case& c : AllCases()) {
    if (only == nullptr || c.name.find(only) != std::string::npos) cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    for (int32_t blockSize : blockSizes) {
      std::string error;
      std::unique_ptr<Processor> machine = MachineProcessor::Open(c, directory, &error);
      if (!machine) {
        std::fprintf(stderr, "%s: %s\n", c.name.c_str(), error.c_str());
        ++failures;
        break;
      }
      std::unique_ptr<Processor> earlier;
      if (!earlierDirectory.empty()) {
        earlier = MachineProcessor::Open(c, earlierDirectory, &error);
        if (!earlier) {
          std::fprintf(stderr, "%s, earlier build: %s\n", c.name.c_str(), error.c_str());
          ++failures;
          break;
        }
      }
      // Reference, machine, then the floor and the earlier machine where there are.
      std::vector<std::unique_ptr<Side>> sides;
      sides.push_back(std::make_unique<Side>(c.reference(), c, blockSize));
      sides.push_back(std::make_unique<Side>(std::move(machine), c, blockSize));
      const size_t floorSide = c.floor ? sides.size() : 0;
      if (c.floor) sides.push_back(std::make_unique<Side>(c.floor(), c, blockSize));
      const size_t earlierSide = earlier ? sides.size() : 0;
      if (earlier) sides.push_back(std::make_unique<Side>(std::move(earlier), c, blockSize));
      for (auto& side : sides) side->Calibrate(0.02);
      std::vector<std::vector<double>> ns(sides.size());
      std::vector<double> referenceRatios, floorRatios, earlierRatios;
      for (int round = 0; round < rounds; ++round) {
        std::vector<double> now(sides.size());
        for (size_t turn = 0; turn < sides.size(); ++turn) {
          const size_t s = (turn + round) % sides.size();
          now[s] = sides[s]->NanosecondsPerSample();
          ns[s].push_back(now[s]);
        }
        referenceRatios.push_back(now[0] / now[1]);
        if (floorSide != 0) floorRatios.push_back(now[1] / now[floorSide]);
        if (earlierSide != 0) earlierRatios.push_back(now[1] / now[earlierSide]);
      }
      std::printf("%-30s %6d %10.3f %10.3f", c.name.c_str(), blockSize, Median(ns[0]), Median(ns[1]));
      if (floorSide != 0) {
        std::printf(" %10.3f %9.2fx %9.2fx", Median(ns[floorSide]), Median(referenceRatios), Median(floorRatios));
      } else {
        std::printf(" %10s %9.2fx %10s", "-", Median(referenceRatios), "-");
      }
      if (earlierSide != 0) std::printf(" %10.3f %9.3fx", Median(ns[earlierSide]), Median(earlierRatios));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  PrintSubnormalFlagBlocks(cases, directory, earlierDirectory);
  return failures == 0 ? 0 : 1;
}

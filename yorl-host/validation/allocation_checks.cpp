// Storage taken, and functions called, where a machine must do neither: while processing and
// applying values.
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/probes/allocation.h"
#include "host/probes/calls.h"
#include "yorl-host/validation/check_functions.h"
#include "yorl-host/validation/support.h"

namespace yorl::validation {

namespace probe = probes::allocation;

// Arms the probe around single calls in 200 random rounds and adds up what it saw for each
// operation. Allocations in ProcessBlock or ApplyParameters are failures, those in parameter texts
// only a note, so a machine that allocates for its texts alone still passes.
void CheckAllocations(const Context& context, Report& report) {
  std::string why;
  // Attach is not tried when the probe is unavailable; why then stays empty and the general
  // message is used.
  if (!probe::Available(context.library) || !probe::Attach(context.library, &why)) {
    report.Unavailable(why.empty() ? "this build has no allocation probe" : why);
    return;
  }
  // Mixed with a constant of its own, the seed starts from another value here than in
  // CheckRealTimeCalls.
  Random random(context.seed ^ 0x616c6c6f63ull);
  const int count = ParameterCount(context);
  auto machine = Start(context);
  struct Tally {
    const char* operation;
    long calls = 0;
    long allocations = 0;
  };
  Tally apply{"ApplyParameters"}, process{"ProcessBlock"}, texts{"ParameterText"};
  // Only the call itself runs between Arm and Disarm, so what the host allocates for the round or
  // the report stays out of the tally.
  auto counted = [](Tally& tally, auto call) {
    probe::Arm();
    call();
    tally.allocations += probe::Disarm().allocations;
    ++tally.calls;
  };
  for (int r = 0; r < 200; ++r) {
    Round round = RandomRound(context, random);
    machine->WriteValues(round.values);
    counted(apply, [&] { machine->ApplyParameters(); });
    // With 12 parameters this makes 2400 text calls over the 200 rounds, against 200 for each
    // other operation.
    for (int i = 0; i < count; ++i) counted(texts, [&] { machine->RawParameterText(i); });
    float* samples = round.input.data();
    auto length = static_cast<int32_t>(round.input.size());
    counted(process, [&] { machine->ProcessBlock(samples, length, round.mode); });
  }
  for (Tally* tally : {&process, &apply}) {
    if (tally->allocations > 0) {
      report.Fail(std::string(tally->operation) + " allocates storage: " + std::to_string(tally->allocations) +
                  " time(s) in " + std::to_string(tally->calls) + " calls");
    }
  }
  if (texts.allocations > 0) {
    report.Note("ParameterText allocates storage: " + std::to_string(texts.allocations) + " time(s) in " +
                std::to_string(texts.calls) + " calls");
  }
  // Report::Pass drops this line when a failure was reported above.
  report.Pass("no allocation in " + std::to_string(process.calls) + " ProcessBlock and " +
              std::to_string(apply.calls) + " ApplyParameters calls");
}

namespace {

// A C++ name as its source spells it; others as they are.
std::string Readable(const std::string& name) {
  // The demangler takes a bare symbol, so anything from the first space on is put back afterwards:
  // "_Znwm (x)" gives "operator new(unsigned long) (x)". Without a space, end is npos and symbol
  // is the whole name.
  std::size_t end = name.find(' ');
  std::string symbol = name.substr(0, end);
  int status = 0;
  char* plain = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return name;
  std::string readable = plain + (end == std::string::npos ? std::string() : name.substr(end));
  // __cxa_demangle returns storage from malloc that the caller must free; readable already holds a
  // copy.
  std::free(plain);
  return readable;
}

}  // namespace

// Gathers the functions the probe names for each operation and reports them after all 200 rounds,
// one failure per function and operation, with its count and the call where it first appeared.
void CheckRealTimeCalls(const Context& context, Report& report) {
  std::string why;
  if (!probes::calls::Attach(context.library, &why)) {
    report.Unavailable(why.empty() ? "this build has no call probe" : why);
    return;
  }
  Random random(context.seed ^ 0x727463616c6c73ull);
  auto machine = Start(context);
  struct Seen {
    std::string name;
    long calls = 0;
    std::string first;
  };
  struct Tally {
    const char* operation;
    long calls = 0;
    std::vector<Seen> seen;
  };
  Tally apply{"ApplyParameters", 0, {}}, process{"ProcessBlock", 0, {}};
  auto watched = [&](Tally& tally, auto call) {
    probes::calls::Arm();
    call();
    std::vector<probes::calls::Called> called = probes::calls::Disarm();
    ++tally.calls;
    for (const probes::calls::Called& c : called) {
      auto it = std::find_if(tally.seen.begin(), tally.seen.end(), [&](const Seen& s) { return s.name == c.name; });
      if (it == tally.seen.end()) {
        // The count starts at 0 because the increment below adds this call too. lastCall() is read
        // now, while it still describes the call just watched; later sightings leave it as it is.
        tally.seen.push_back({c.name, 0, machine->lastCall()});
        // push_back may move the vector's storage, so the iterator has to be taken anew.
        it = tally.seen.end() - 1;
      }
      ++it->calls;
    }
  };
  for (int r = 0; r < 200; ++r) {
    Round round = RandomRound(context, random);
    machine->WriteValues(round.values);
    watched(apply, [&] { machine->ApplyParameters(); });
    float* samples = round.input.data();
    auto length = static_cast<int32_t>(round.input.size());
    watched(process, [&] { machine->ProcessBlock(samples, length, round.mode); });
  }
  for (Tally* tally : {&process, &apply}) {
    for (const Seen& s : tally->seen) {
      report.Fail(std::string(tally->operation) + " calls " + Readable(s.name) + " in " + std::to_string(s.calls) +
                  " of " + std::to_string(tally->calls) + " calls; first in " + s.first);
    }
  }
  report.Pass("no call but the pure functions of the C runtime (memcpy, strlen, math and the like) and the heap's "
              "in " + std::to_string(process.calls) +
              " ProcessBlock and " + std::to_string(apply.calls) + " ApplyParameters calls");
}

}  // namespace yorl::validation

// Storage taken where a machine must take none: while processing and applying values.
#include <string>

#include "host/allocation_probe.h"
#include "validation/check_functions.h"
#include "validation/support.h"

namespace yorl::validation {

namespace probe = host::allocation_probe;

// Plays 200 random rounds on one machine and adds up what the probe sees during three operations.
// Allocations in ProcessBlock or ApplyParameters fail the check; those in ParameterText only earn
// a note.
void CheckAllocations(const Context& context, Report& report) {
  std::string why;
  // Attach runs only if the probe is available; if it is not, why stays empty and the general text
  // below is used.
  if (!probe::Available(context.library) || !probe::Attach(context.library, &why)) {
    report.Unavailable(why.empty() ? "this build has no allocation probe" : why);
    return;
  }
  Random random(context.seed ^ 0x616c6c6f63ull);
  const int count = ParameterCount(context);
  auto machine = Start(context);
  struct Tally {
    const char* operation;
    long calls = 0;
    long allocations = 0;
  };
  Tally apply{"ApplyParameters"}, process{"ProcessBlock"}, texts{"ParameterText"};
  // Only call() runs between Arm and Disarm, so drawing a round and writing its values stay out of
  // the tally.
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
    // With 3 parameters, texts.calls ends at 200 * 3 = 600, while apply.calls ends at 200.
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
  // Pass sends nothing after a Fail above, but a ParameterText note does not hold it back.
  report.Pass("no allocation in " + std::to_string(process.calls) + " ProcessBlock and " +
              std::to_string(apply.calls) + " ApplyParameters calls");
}

}  // namespace yorl::validation

// What the plug-in declares, how a machine is made and unmade, and what it answers by default.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "yorl-host/common/printable_text.h"
#include "host/probes/allocation.h"
#include "yorl-host/validation/check_functions.h"
#include "yorl-host/validation/support.h"
#include "yorl-host/validation/watched_machine.h"

namespace yorl::validation {
namespace {

using common::PluginText;
using common::Quoted;
namespace probe = probes::allocation;

// A descriptor text: present, ended, printable.
void CheckText(Report& report, const std::string& what, const char* text, bool lineBreaksAllowed = false) {
  if (text == nullptr) {
    report.Fail(what + " is null");
    return;
  }
  // The search stops at 1024 characters, so a text without an end is read no farther. A length of
  // 1023 still passes; 1024 means that no end was met.
  std::size_t length = strnlen(text, 1024);
  if (length == 0) report.Fail(what + " is empty");
  if (length == 1024) report.Fail(what + " is not ended within 1024 characters");
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !(lineBreaksAllowed && c == '\n')) || c >= 0x7f) {
      report.Fail(what + " holds characters outside printable ASCII");
      return;
    }
  }
}

int64_t FieldLimit(const host::ParameterField& field) { return field.largestRaw(); }

}  // namespace

// Goes on after a fault, so that one run can show several; the summary at the end is sent only
// when nothing failed. Notes, as for another kind or a shared name, do not count as failures.
void CheckDescriptor(const Context& context, Report& report) {
  host::PluginLibrary& library = context.library;
  const MachineDescriptor& d = library.descriptor();
  if (!library.GetInfoGivesSameDescriptor()) report.Fail("GetInfo returned another descriptor on its second call");
  CheckText(report, "name", d.name);
  CheckText(report, "shortName", d.shortName);
  CheckText(report, "author", d.author);
  if (d.interfaceVersion != MachineInterfaceVersion) {
    report.Fail("interfaceVersion is " + std::to_string(d.interfaceVersion) + "; this interface is " +
                std::to_string(MachineInterfaceVersion));
  }
  if (d.kind != MachineKindEffect) report.Note("kind is " + std::to_string(d.kind) + ", not 2 (an effect)");
  if (d.extraCount < 0 || (d.extraCount > 0 && d.extraList == nullptr)) {
    report.Fail("extraCount is " + std::to_string(d.extraCount) + " but extraList does not match it");
  }
  // The commands text may be missing. Its line breaks are allowed because they part one command
  // name from the next.
  if (d.commands != nullptr) CheckText(report, "the commands text", d.commands, true);
  for (int i = 0; i < ParameterCount(context); ++i) {
    const host::ParameterField& field = library.fields()[i];
    const ParameterDescriptor& p = *field.descriptor;
    std::string label = "parameter " + std::to_string(i);
    CheckText(report, label + " name", p.name);
    CheckText(report, label + " description", p.description);
    if (p.name != nullptr) label.append(" ").append(Quoted(PluginText(p.name)));
    if (p.type != ParameterTypeByte && p.type != ParameterTypeWord) {
      report.Fail(label + " has type " + std::to_string(p.type) + "; only 2 (one byte) and 3 (two bytes) exist");
      // The range rules below are for the two known types; this parameter skips them and the name
      // comparison, but later ones are still compared with it.
      continue;
    }
    std::string range = "min " + std::to_string(p.minValue) + ", default " + std::to_string(p.defaultValue) +
                         ", max " + std::to_string(p.maxValue) + ", no change " + std::to_string(p.noValue);
    if (p.minValue < 0) report.Fail(label + ": minValue below 0 in an unsigned field (" + range + ")");
    // noValue must lie above the range, or a legal setting would read as no change: min 0, default
    // 64, max 254, noValue 255 holds, while max 255 with the same noValue fails.
    if (!(p.minValue <= p.defaultValue && p.defaultValue <= p.maxValue && p.maxValue < p.noValue)) {
      report.Fail(label + ": not minValue <= defaultValue <= maxValue < noValue (" + range + ")");
    }
    if (p.noValue > FieldLimit(field) || p.maxValue > FieldLimit(field)) {
      report.Fail(label + ": values beyond " + std::to_string(FieldLimit(field)) + " do not fit its " +
                  std::to_string(field.width) + "-byte field (" + range + ")");
    }
    for (int j = 0; j < i; ++j) {
      const char* other = library.fields()[j].descriptor->name;
      if (p.name != nullptr && other != nullptr && std::strcmp(p.name, other) == 0) {
        report.Note(label + " has the name of parameter " + std::to_string(j) + "; render --set cannot tell them apart");
      }
    }
  }
  report.Pass(std::to_string(ParameterCount(context)) + " parameter" + (ParameterCount(context) == 1 ? "" : "s") +
              " in a value block of " + std::to_string(library.valueBlockSize()) +
              " bytes; names, types, ranges and texts are sound");
}

namespace {

// Creates and destroys a machine around `between` with the probe armed; the blocks not given back.
struct LifeCounts {
  bool created;
  // Attempts, refused ones included; 0 when nothing is counted.
  long allocations;
  // Blocks granted less blocks released; 0 when nothing is counted.
  long leaked;
};
// The first `refuseFrom` allocations are granted and later ones refused; a negative value refuses
// none. `between` runs only when a machine was made, and its allocations count as well.
template <class Between>
LifeCounts CountedLife(const Context& context, bool counting, long refuseFrom, Between between) {
  // Armed before CreateMachine and disarmed after the destructor, so that the counts span the
  // machine's whole life.
  if (counting) probe::Arm(refuseFrom);
  std::unique_ptr<host::HostedMachine> machine;
  try {
    RecordCallStarting("CreateMachine");
    machine = host::HostedMachine::Create(context.library, context.samplesPerTick);
    RecordCallEnded();
    if (machine) {
      between(*machine);
      RecordCallStarting("the destructor");
      // Destroyed by hand because the counts are taken below, while the wrapper itself lives until
      // the function returns.
      machine->Destroy();
      RecordCallEnded();
    }
  } catch (...) {
    // The call's own failure is the one to tell: a bridge that ended in it cannot be disarmed.
    if (counting) {
      try {
        probe::Disarm();
      } catch (...) {
      }
    }
    // Goes on with the exception of the outer handler; one from Disarm has been dropped by then.
    throw;
  }
  probe::Counts counts = counting ? probe::Disarm() : probe::Counts{0, 0};
  // Refused attempts gave no block that could leak. With 3 attempts and `refuseFrom` 1, one block
  // was granted: 1 release gives a leak of 0, no release a leak of 1.
  long succeeded = refuseFrom < 0 ? counts.allocations : std::min(counts.allocations, refuseFrom);
  return {machine != nullptr, counts.allocations, succeeded - counts.releases};
}

}  // namespace

// Counts storage over whole lives of a machine: first unused, then initialised, then with
// CreateMachine refused storage at one allocation after another. Without the probe only the first
// two run, and leaks cannot show.
void CheckLifecycle(const Context& context, Report& report) {
  // Stands as the reason when Available is false, since Attach is then not called; otherwise
  // Attach is handed it to fill in.
  std::string why = "this build has no allocation probe";
  bool counting = probe::Available(context.library) && probe::Attach(context.library, &why);

  for (int i = 0; i < 3; ++i) {
    LifeCounts life = CountedLife(context, counting, -1, [](host::HostedMachine&) {});
    if (!life.created) {
      report.Fail("CreateMachine gave no machine");
      return;
    }
    if (life.leaked != 0) {
      report.Fail("a machine destroyed before Initialize leaks " + std::to_string(life.leaked) + " block(s) of storage");
      break;
    }
  }
  LifeCounts used = CountedLife(context, counting, -1, [](host::HostedMachine& machine) {
    RecordCallStarting("Initialize (0)");
    machine.Initialize();
    RecordCallEnded();
  });
  if (used.leaked != 0) {
    report.Fail("an initialised machine leaks " + std::to_string(used.leaked) + " block(s) of storage when destroyed");
  }
  if (!counting) {
    report.Pass("destroyed before and after Initialize without crashing (storage is not counted: " + why + ")");
    return;
  }
  // Refuse the first allocation, then the second, and so on, until CreateMachine needs no more.
  for (long refuse = 0; refuse < 8; ++refuse) {
    LifeCounts life = CountedLife(context, true, refuse, [](host::HostedMachine&) {});
    // No more attempts than grants means that nothing was refused. A CreateMachine with 2
    // allocations is tried with 0 and 1 granted, and the loop ends at 2; at most 8 steps are
    // tried.
    if (life.allocations <= refuse) break;
    // A null machine is demanded only when the very first allocation is refused; later steps look
    // just at leaks.
    if (refuse == 0 && life.created) report.Fail("CreateMachine gave a machine although no storage could be had");
    if (life.leaked != 0) {
      report.Fail("when allocation " + std::to_string(refuse + 1) + " of CreateMachine fails, " +
                  std::to_string(life.leaked) + " block(s) of storage leak");
    }
  }
  report.Pass("destroyed before and after Initialize without leaking; without storage CreateMachine gives null and "
              "leaks nothing");
}

void CheckDefaultOperations(const Context& context, Report& report) {
  auto machine = Start(context);
  struct Answer {
    const char* name;
    long got;
    long expected;
  };
  using Hook = host::HostHook;
  for (Hook hook : {Hook::HookB, Hook::HookC, Hook::HookD, Hook::HookE, Hook::HookF, Hook::HookH, Hook::HookI,
                    Hook::HookL}) {
    machine->CallHostHook(hook, {0, 0, 0, 0});
  }
  const Answer answers[] = {
      {"HostHookA", static_cast<long>(machine->CallHostHook(Hook::HookA, {0, 0, 0, 0})), 0},
      {"HostHookG", static_cast<long>(machine->CallHostHook(Hook::HookG, {0, 0, 0, 0})), 0},
      {"HostHookJ", static_cast<long>(machine->CallHostHook(Hook::HookJ, {0, 0, 0, 0})), 0},
      {"HostHookK", static_cast<long>(machine->CallHostHook(Hook::HookK, {0, 0, 0, 0})), 0},
      {"HostHookM", static_cast<long>(machine->CallHostHook(Hook::HookM, {0, 0, 0, 0})), -1},
  };
  for (const Answer& a : answers) {
    if (a.got != a.expected) {
      report.Fail(std::string(a.name) + " answers " + std::to_string(a.got) + ", not the default " +
                  std::to_string(a.expected));
    }
  }
  std::string commands;
  const char* names = context.library.descriptor().commands;
  int commandCount = 0;
  if (names != nullptr) {
    std::string all(names, strnlen(names, 1024));
    // A last name without a line break counts too: "A\nB" and "A\nB\n" both give 2, an empty text
    // 0.
    commandCount = static_cast<int>(std::count(all.begin(), all.end(), '\n')) + (all.empty() || all.back() == '\n' ? 0 : 1);
  }
  // Command 0 is run even when none is named; a message from it is then a note, not a failure.
  for (int i = 0; i < std::max(commandCount, 1); ++i) {
    // Messages pile up over the commands; those from this index on came from the current one.
    std::size_t before = machine->messages().size();
    machine->RunCommand(i);
    for (std::size_t k = before; k < machine->messages().size(); ++k) {
      if (commandCount == 0) {
        report.Note("RunCommand(0) shows " + Quoted(machine->messages()[k]) + " although no command is named");
      } else {
        commands += "; command " + std::to_string(i) + " shows " + Quoted(machine->messages()[k], 80);
      }
    }
  }
  report.Pass("the host hooks answer their defaults" + commands);
}

void CheckParameterTexts(const Context& context, Report& report) {
  const int count = ParameterCount(context);
  auto machine = Start(context);
  // Out of range: null, and valueText left as it was.
  for (int32_t index : {-1, count, count + 1, 1000, INT32_MIN, INT32_MAX}) {
    // With no parameters there is no earlier text to guard, and only the null answer is tested.
    const char* previous = count > 0 ? machine->RawParameterText(0) : nullptr;
    // A copy, because the pointer may lead to a buffer that the next call writes over; the
    // comparison below reads through the pointer again. The length is bounded in case the text has
    // no end.
    std::string before = previous != nullptr ? std::string(previous, strnlen(previous, ValueTextSize)) : "";
    const char* text = machine->RawParameterText(index);
    std::string name = index == count ? "one past the last" : index == -1 ? "negative" : "out of range";
    if (text != nullptr) {
      report.Fail("index " + std::to_string(index) + " (" + name + ") gives " +
                  Quoted(std::string(text, strnlen(text, ValueTextSize))) + " instead of null");
    } else if (previous != nullptr && std::string(previous, strnlen(previous, ValueTextSize)) != before) {
      report.Fail("index " + std::to_string(index) + " (" + name + ") changes the text of the call before it");
    }
  }
  // In range: a text for every index, in every corner of the ranges, at short and long ticks.
  struct State {
    const char* name;
    ParameterValueSet values;
  };
  const State states[] = {
      {"right after Initialize", {}},
      {"with every value at its minimum", EveryValue(context, &ParameterDescriptor::minValue)},
      {"with every value at its maximum", EveryValue(context, &ParameterDescriptor::maxValue)},
      {"with every value at its default", EveryValue(context, &ParameterDescriptor::defaultValue)},
  };
  for (const State& state : states) {
    // A new machine for each state, so that no values carry over; the tick lengths then follow one
    // another on it. With 10 parameters that makes 4 x 3 x 10 = 120 texts.
    auto m = Start(context);
    m->Apply(state.values);
    for (int32_t samplesPerTick : {context.samplesPerTick, 1, 1000000}) {
      m->SetSamplesPerTick(samplesPerTick);
      for (int i = 0; i < count; ++i) {
        if (auto problem = TextProblem(m->RawParameterText(i))) {
          report.Fail("index " + std::to_string(i) + " " + *problem + " " + state.name + ", at " +
                      std::to_string(samplesPerTick) + (samplesPerTick == 1 ? " sample" : " samples") + " per tick");
        }
      }
    }
  }
  // A summary of its own, as the one below would read "indexes 0 to -1".
  if (count == 0) {
    report.Pass("no parameters, and every index gives null");
    return;
  }
  report.Pass("indexes 0 to " + std::to_string(count - 1) + " give texts that fit valueText, at the ends of every " +
              "range and at 1 to 1000000 samples per tick; other indexes give null");
}

}  // namespace yorl::validation

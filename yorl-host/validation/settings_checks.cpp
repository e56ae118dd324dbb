// The same final values, however they reach the machine: in one call, applied again, or field by
// field in either order. This interface has no state to save but the values, so this is its round
// trip. A machine whose fields depend on each other's order (a coefficient taken as a fraction of
// another) gives a note that names them, not a failure: the interface allows it.
#include <algorithm>
#include <string>
#include <vector>

#include "yorl-host/common/printable_text.h"

#include "yorl-host/validation/check_functions.h"
#include "yorl-host/validation/support.h"

namespace yorl::validation {
namespace {

struct Result {
  std::vector<std::string> texts;
  Samples output;
  bool operator==(const Result& other) const {
    return texts == other.texts && !Difference(other.output, output);
  }
};

template <class Setup>
Result Played(const Context& context, const Samples& signal, Setup setup) {
  auto machine = Start(context);
  setup(*machine);
  Result result;
  result.texts = AllTexts(*machine, ParameterCount(context));
  result.output = ProcessInBlocks(*machine, signal, {512}).output;
  return result;
}

ParameterValueSet Only(const ParameterValueSet& values, int index) {
  ParameterValueSet one(values.size());
  one[index] = values[index];
  return one;
}

}  // namespace

void CheckSettings(const Context& context, Report& report) {
  Random random(context.seed ^ 0x736574746eull);
  const int count = ParameterCount(context);
  const Samples signal = TestSignal(8192, context.seed + 7);
  std::vector<std::string> orderMatters;
  for (int round = 0; round < 3; ++round) {
    const ParameterValueSet values = RandomValues(context, random, 0.0);
    const std::string state = DescribeValues(context, values);
    Result once = Played(context, signal, [&](host::HostedMachine& m) { m.Apply(values); });
    if (!(Played(context, signal, [&](host::HostedMachine& m) { m.Apply(values); }) == once)) {
      report.Fail("two machines given " + state + " give other texts or output");
      continue;
    }
    if (!(Played(context, signal, [&](host::HostedMachine& m) { m.Apply(values); m.Apply(values); }) == once)) {
      report.Fail(state + " applied a second time gives other texts or output than once");
    }
    // Field by field: which fields give another result when they come last, after the rest.
    for (int i = 0; i < count; ++i) {
      Result last = Played(context, signal, [&](host::HostedMachine& m) {
        ParameterValueSet rest = values;
        rest[i] = std::nullopt;
        m.Apply(rest);
        m.Apply(Only(values, i));
      });
      Result first = Played(context, signal, [&](host::HostedMachine& m) {
        m.Apply(Only(values, i));
        ParameterValueSet rest = values;
        rest[i] = std::nullopt;
        m.Apply(rest);
      });
      if (!(last == once) || !(first == once)) {
        std::string name = common::PluginText(context.library.fields()[i].descriptor->name);
        if (std::find(orderMatters.begin(), orderMatters.end(), name) == orderMatters.end()) orderMatters.push_back(name);
      }
    }
  }
  if (!orderMatters.empty()) {
    std::string names;
    for (std::size_t i = 0; i < orderMatters.size(); ++i) names += (i == 0 ? "" : ", ") + orderMatters[i];
    report.Note("the order in which fields are applied matters for " + names +
                ": applied apart from the others they give other texts or output than in one call");
  }
  report.Pass("the same values give the same texts and output in two machines and applied twice, at 3 random "
              "settings" + std::string(orderMatters.empty() ? ", and field by field in either order" : ""));
}

}  // namespace yorl::validation

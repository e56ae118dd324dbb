#include "bench/cases.h"

#include <algorithm>
#include <cstring>

namespace yorl::bench {

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (std::vector<Case> (*casesOf)() : {&FilterCases, &BounceCases}) {
    for (Case& c : casesOf()) cases.push_back(std::move(c));
  }
  return cases;
}

Signal NoiseSignal(int32_t mode) {
  // A few seconds of noise from a 32-bit linear congruential generator, cycled through.
  auto noise = std::make_shared<std::vector<float>>(1 << 17);
  uint32_t state = 12345;
  for (float& s : *noise) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int32_t>(state)) * (1.0f / 2147483648.0f);
  }
  auto at = std::make_shared<size_t>(0);
  Signal signal;
  signal.fill = [noise, at](float* block, int32_t count) {
    for (int32_t done = 0; done < count;) {
      const int32_t n = std::min<int32_t>(count - done, static_cast<int32_t>(noise->size() - *at));
      std::memcpy(block + done, noise->data() + *at, sizeof(float) * n);
      done += n;
      *at = (*at + n) % noise->size();
    }
  };
  signal.refill = (mode & ModeOutput) != 0;
  return signal;
}

std::string PluginDirectory(int argc, char** argv) {
  const char* const flag = "--plugin-dir=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return argv[i] + std::strlen(flag);
  }
  return YORL_BENCH_PLUGIN_DIR;
}

std::unique_ptr<MachineProcessor> MachineProcessor::Open(const Case& c, const std::string& directory,
                                                         std::string* error) {
  std::unique_ptr<MachineProcessor> processor(new MachineProcessor());
  processor->library_ = host::PluginLibrary::Open(directory + "/" + c.plugin + YORL_PLUGIN_SUFFIX, error);
  if (!processor->library_) return nullptr;
  processor->machine_ = host::HostedMachine::Create(*processor->library_, 2756);
  if (!processor->machine_) {
    *error = c.plugin + " gave no machine";
    return nullptr;
  }
  processor->machine_->Initialize();
  if (!c.values.empty()) processor->machine_->Apply(c.values);
  return processor;
}

}  // namespace yorl::bench

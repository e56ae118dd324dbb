/*
 * Holds what the backends share: checking a descriptor and laying out the value block from it,
 * wording load failures, and building a tick from a backend's virtual calls. TakeDescriptor has to
 * succeed before the fields are used, because FindParameter and WriteValues walk the list it
 * fills.
 */
#include "host/core/plugin_host.h"

#include <cstring>

#include "host/wire/descriptor_codec.h"

namespace yorl::host {

bool PluginLibrary::TakeDescriptor(const MachineDescriptor* descriptor, std::string* error) {
  descriptor_ = descriptor;
  if (descriptor_ == nullptr) {
    *error = path_ + ": GetInfo returned no descriptor";
    return false;
  }
  const MachineDescriptor& d = *descriptor_;
  // The count and the array are checked before the loop reads them; a null array is accepted only
  // with a count of zero.
  if (d.parameterCount < 0 || d.parameterCount > wire::MaximumParameters ||
      (d.parameterCount > 0 && d.parameters == nullptr)) {
    *error = path_ + ": the descriptor's parameter list is unusable";
    return false;
  }
  int offset = 0;
  fields_.clear();
  for (int i = 0; i < d.parameterCount; ++i) {
    const ParameterDescriptor* p = d.parameters[i];
    if (p == nullptr) {
      *error = path_ + ": parameter " + std::to_string(i) + " has no descriptor";
      return false;
    }
    // Fields are packed without padding, so each offset is the sum of the widths before it: widths
    // 1, 2 and 1 give offsets 0, 1 and 3, and a block of 4 bytes.
    int width = ParameterFieldWidth(p->type);
    fields_.push_back({offset, width, p});
    offset += width;
  }
  valueBlockSize_ = offset;
  return true;
}

PluginLibrary::~PluginLibrary() = default;

std::string LoadFailureText(wire::LoadStatus status, const std::string& path, const std::string& reason) {
  switch (status) {
    case wire::LoadStatus::Loaded: break;
    case wire::LoadStatus::LoadFailed: return "cannot load " + path + ": " + reason;
    case wire::LoadStatus::NoGetInfo: return path + " is not a machine plug-in: it does not export GetInfo";
    case wire::LoadStatus::NoCreateMachine: return path + " is not a machine plug-in: it does not export CreateMachine";
    case wire::LoadStatus::NoDescriptor: break;
  }
  return path + ": GetInfo returned no descriptor";
}

int PluginLibrary::FindParameter(const std::string& name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const char* n = fields_[i].descriptor->name;
    if (n != nullptr && name == n) return static_cast<int>(i);
  }
  return -1;
}

HostedMachine::~HostedMachine() = default;

void* HostedMachine::operator new(std::size_t size) {
  probes::in_process::HostAllocationScope scope;
  return ::operator new(size);
}
void HostedMachine::operator delete(void* block) {
  probes::in_process::HostAllocationScope scope;
  ::operator delete(block);
}

void HostedMachine::WriteValues(const std::vector<std::optional<uint32_t>>& values) {
  const auto& fields = library_.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A list shorter than the fields counts as not given for the rest, and surplus values are
    // ignored. With three fields and the single value 5, field 0 gets 5 and fields 1 and 2 get
    // their `noValue`.
    bool given = i < values.size() && values[i].has_value();
    WriteField(static_cast<int>(i), given ? *values[i] : static_cast<uint32_t>(fields[i].descriptor->noValue));
  }
}

void HostedMachine::Apply(const std::vector<std::optional<uint32_t>>& values) {
  WriteValues(values);
  ApplyParameters();
}

void HostedMachine::PlayTicks(std::span<Tick> ticks) {
  for (Tick& tick : ticks) {
    Apply(*tick.values);
    // Set only once ProcessBlock has returned, so a tick whose call throws keeps its earlier
    // `written`.
    tick.written = ProcessBlock(tick.samples, tick.count, tick.mode);
  }
}

std::optional<std::string> HostedMachine::ParameterText(int32_t parameterIndex, int32_t value) {
  const char* text = RawParameterText(parameterIndex, value);
  if (text == nullptr) return std::nullopt;
  // The length is bounded, so a text with no terminating zero is cut at ValueTextSize rather than
  // read beyond it.
  return std::string(text, strnlen(text, ValueTextSize));
}

}  // namespace yorl::host

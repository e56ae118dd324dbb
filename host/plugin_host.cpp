/*
 * Loads a plug-in's shared library into this process, checks its two exports and its descriptor,
 * and drives the machines it creates through their operation table. Opening works out the layout
 * of the value block once, and field writes then go by those offsets. A machine keeps a reference
 * to its library and runs code inside it, so the library must outlive its machines. Host
 * allocations made while a plug-in may be measured are marked through a counter kept per thread.
 */
#include "host/plugin_host.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace yorl::host {
namespace {

#if defined(_WIN32)
std::string LastErrorText() {
  char text[256] = {};
  // Read before anything else, since a later system call may replace the thread's last error.
  DWORD code = GetLastError();
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string result = text;
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result.empty() ? "error " + std::to_string(code) : result;
}
void* LoadNative(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) *error = LastErrorText();
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseNative(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* LoadNative(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a machine's call;
  // RTLD_LOCAL keeps the plug-in's symbols out of libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) *error = dlerror();
  return handle;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseNative(void* handle) { dlclose(handle); }
#endif

// A depth, not a flag, so that leaving an inner scope keeps the outer one active: 1, 2, back to 1.
// Being per thread, it marks nothing on other threads.
thread_local int hostAllocationDepth = 0;

// Runs inside a plug-in's call, so the scope keeps the copied text from counting as the plug-in's
// allocation. The downcast holds because the RecordingServices constructor is what installs this
// table. A null text is recorded as an empty one, which keeps the number of messages right.
void YORL_THISCALL RecordMessage(HostServices* self, const char* text) {
  HostAllocationScope scope;
  static_cast<RecordingServices*>(self)->messages.emplace_back(text != nullptr ? text : "");
}

constexpr HostServicesOperations recordingOperations = {nullptr, nullptr, &RecordMessage};

// A machine in this process, called through its table.
class InProcessMachine final : public HostedMachine {
 public:
  // Takes over the machine and gives it pointers to two members of this object, which therefore
  // must stay at its address while the machine lives.
  InProcessMachine(const PluginLibrary& library, MachineBase* machine, int32_t samplesPerTick)
      : HostedMachine(library) {
    machine_ = machine;
    timing_.samplesPerTick = samplesPerTick;
    machine_->timing = &timing_;
    machine_->services = &services_;
  }
  // The members are still alive while this body runs, so the plug-in's destructor can still use
  // its timing and services.
  ~InProcessMachine() override { Destroy(); }

  void Initialize(uint32_t hostValue) override { machine_->operations->Initialize(machine_, hostValue); }
  void WriteField(int parameterIndex, uint32_t raw) override {
    // An index outside the list throws std::out_of_range before anything is written.
    const ParameterField& field = library_.fields().at(parameterIndex);
    auto* block = static_cast<uint8_t*>(machine_->values);
    block[field.offset] = static_cast<uint8_t>(raw);
    // Low byte first, and byte by byte because a field may lie at an odd offset: 0x1234 is stored
    // as 0x34, 0x12. A one-byte field keeps only the low 8 bits.
    if (field.width == 2) block[field.offset + 1] = static_cast<uint8_t>(raw >> 8);
  }
  void ApplyParameters() override { machine_->operations->ApplyParameters(machine_); }
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override {
    return machine_->operations->ProcessBlock(machine_, samples, count, mode);
  }
  void RunCommand(int32_t commandIndex) override { machine_->operations->RunCommand(machine_, commandIndex); }
  int64_t CallHostHook(HostHook entry, const std::array<uint32_t, 4>& a) override {
    const MachineOperations& ops = *machine_->operations;
    MachineBase* m = machine_;
    switch (entry) {
      case HookA: return ops.HostHookA(m, a[0], a[1], a[2], a[3]) ? 1 : 0;
      case HookB: ops.HostHookB(m); return 0;
      case HookC: ops.HostHookC(m, a[0]); return 0;
      case HookD: ops.HostHookD(m); return 0;
      case HookE: ops.HostHookE(m, a[0]); return 0;
      case HookF: ops.HostHookF(m, a[0]); return 0;
      case HookG: return ops.HostHookG(m, a[0]) ? 1 : 0;
      case HookH: ops.HostHookH(m, a[0], a[1], a[2]); return 0;
      case HookI: ops.HostHookI(m, a[0]); return 0;
      // Widened without sign: 0xFFFFFFFF comes back as 4294967295, while -1 from HookM stays -1.
      case HookJ: return ops.HostHookJ(m);
      case HookK: return ops.HostHookK(m, a[0], a[1], a[2]) ? 1 : 0;
      case HookL: ops.HostHookL(m); return 0;
      case HookM: return ops.HostHookM(m, a[0]);
    }
    return 0;
  }
  // The machine's timing pointer refers to this record, so the new value is in place without a
  // further call.
  void SetSamplesPerTick(int32_t samplesPerTick) override { timing_.samplesPerTick = samplesPerTick; }
  void Destroy() override {
    if (machine_ == nullptr) return;
    MachineBase* machine = machine_;
    // Cleared before the call, so that a second Destroy, or the destructor after an explicit one,
    // does nothing. The other calls on the machine must not follow, as they go through this
    // pointer.
    machine_ = nullptr;
    machine->operations->Destroy(machine, DestroyFreeStorage);
  }
  const std::vector<std::string>& messages() const override { return services_.messages; }

 private:
  const char* CallParameterText(int32_t parameterIndex, int32_t value) override {
    return machine_->operations->ParameterText(machine_, parameterIndex, value);
  }
  RecordingServices services_;
};

}  // namespace

HostAllocationScope::HostAllocationScope() { ++hostAllocationDepth; }
HostAllocationScope::~HostAllocationScope() { --hostAllocationDepth; }
bool HostAllocationScope::Active() { return hostAllocationDepth > 0; }

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string* error) {
  // Owned from the start, so each failing return below also unloads whatever was loaded.
  std::unique_ptr<PluginLibrary> library(new PluginLibrary());
  library->path_ = path;
  std::string why;
  library->handle_ = LoadNative(path, &why);
  if (library->handle_ == nullptr) {
    *error = "cannot load " + path + ": " + why;
    return nullptr;
  }
  library->getInfo_ = reinterpret_cast<GetInfoFunction>(FindSymbol(library->handle_, "GetInfo"));
  library->createMachine_ =
      reinterpret_cast<CreateMachineFunction>(FindSymbol(library->handle_, "CreateMachine"));
  if (library->getInfo_ == nullptr || library->createMachine_ == nullptr) {
    *error = path + " is not a machine plug-in: it does not export " +
             (library->getInfo_ == nullptr ? "GetInfo" : "CreateMachine");
    return nullptr;
  }
  if (!library->TakeDescriptor(library->getInfo_(), error)) return nullptr;
  return library;
}

bool PluginLibrary::TakeDescriptor(const MachineDescriptor* descriptor, std::string* error) {
  descriptor_ = descriptor;
  if (descriptor_ == nullptr) {
    *error = path_ + ": GetInfo returned no descriptor";
    return false;
  }
  const MachineDescriptor& d = *descriptor_;
  // Checked before the list is indexed; a null list is accepted only when the count is 0.
  if (d.parameterCount < 0 || d.parameterCount > 256 || (d.parameterCount > 0 && d.parameters == nullptr)) {
    *error = path_ + ": the descriptor's parameter list is unusable";
    return false;
  }
  // Fields are packed in list order without padding: widths 1, 2, 1 give offsets 0, 1, 3 and a
  // block of 4 bytes.
  int offset = 0;
  fields_.clear();
  for (int i = 0; i < d.parameterCount; ++i) {
    const ParameterDescriptor* p = d.parameters[i];
    if (p == nullptr) {
      *error = path_ + ": parameter " + std::to_string(i) + " has no descriptor";
      return false;
    }
    int width = ParameterFieldWidth(p->type);
    fields_.push_back({offset, width, p});
    offset += width;
  }
  valueBlockSize_ = offset;
  return true;
}

// Unloading also removes the plug-in's code and the descriptor memory it returned, so nothing
// obtained from it may be used afterwards.
PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) CloseNative(handle_);
}

// Parameters without a name are skipped, and the first of several equal names wins.
int PluginLibrary::FindParameter(const std::string& name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const char* n = fields_[i].descriptor->name;
    if (n != nullptr && name == n) return static_cast<int>(i);
  }
  return -1;
}

// Compares addresses, so an equal descriptor at another address gives false.
bool PluginLibrary::GetInfoGivesSameDescriptor() const { return getInfo_() == descriptor_; }

std::unique_ptr<HostedMachine> PluginLibrary::NewMachine(int32_t samplesPerTick) const {
  MachineBase* machine = createMachine_();
  // Must come before the wrapper is built, whose constructor writes through this pointer.
  if (machine == nullptr) return nullptr;
  return std::unique_ptr<HostedMachine>(new InProcessMachine(*this, machine, samplesPerTick));
}

// For a plug-in in this process there is no remote probe: attaching fails, arming does nothing and
// the counts are zero.
bool PluginLibrary::AttachRemoteProbe(std::string* error) const {
  *error = "the plug-in runs in this process";
  return false;
}
void PluginLibrary::ArmRemoteProbe(long) const {}
PluginLibrary::AllocationCounts PluginLibrary::DisarmRemoteProbe() const { return {0, 0}; }

RecordingServices::RecordingServices() { operations = &recordingOperations; }

HostedMachine::~HostedMachine() = default;

// Derived machines inherit this, so the wrapper object's own storage is marked as the host's.
void* HostedMachine::operator new(std::size_t size) {
  HostAllocationScope scope;
  return ::operator new(size);
}
void HostedMachine::operator delete(void* block) {
  HostAllocationScope scope;
  ::operator delete(block);
}

void HostedMachine::WriteValues(const std::vector<std::optional<uint32_t>>& values) {
  const auto& fields = library_.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A list shorter than the fields is allowed: with three fields and only {7}, field 0 gets 7
    // and the other two their noValue. Surplus values are ignored.
    bool given = i < values.size() && values[i].has_value();
    WriteField(static_cast<int>(i), given ? *values[i] : static_cast<uint32_t>(fields[i].descriptor->noValue));
  }
}

void HostedMachine::Apply(const std::vector<std::optional<uint32_t>>& values) {
  WriteValues(values);
  ApplyParameters();
}

std::optional<std::string> HostedMachine::ParameterText(int32_t parameterIndex, int32_t value) {
  const char* text = RawParameterText(parameterIndex, value);
  if (text == nullptr) return std::nullopt;
  // Reads at most ValueTextSize bytes, so a text with no terminator within that length is cut
  // there.
  return std::string(text, strnlen(text, ValueTextSize));
}

}  // namespace yorl::host

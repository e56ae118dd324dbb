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
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) *error = dlerror();
  return handle;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseNative(void* handle) { dlclose(handle); }
#endif

void YORL_THISCALL RecordMessage(HostServices* self, const char* text) {
  static_cast<RecordingServices*>(self)->messages.emplace_back(text != nullptr ? text : "");
}

constexpr HostServicesOperations recordingOperations = {nullptr, nullptr, &RecordMessage};

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string* error) {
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
  library->descriptor_ = library->getInfo_();
  if (library->descriptor_ == nullptr) {
    *error = path + ": GetInfo returned no descriptor";
    return nullptr;
  }
  const MachineDescriptor& d = *library->descriptor_;
  if (d.parameterCount < 0 || d.parameterCount > 256 || (d.parameterCount > 0 && d.parameters == nullptr)) {
    *error = path + ": the descriptor's parameter list is unusable";
    return nullptr;
  }
  int offset = 0;
  for (int i = 0; i < d.parameterCount; ++i) {
    const ParameterDescriptor* p = d.parameters[i];
    if (p == nullptr) {
      *error = path + ": parameter " + std::to_string(i) + " has no descriptor";
      return nullptr;
    }
    int width = ParameterFieldWidth(p->type);
    library->fields_.push_back({offset, width, p});
    offset += width;
  }
  library->valueBlockSize_ = offset;
  return library;
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) CloseNative(handle_);
}

int PluginLibrary::FindParameter(const std::string& name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const char* n = fields_[i].descriptor->name;
    if (n != nullptr && name == n) return static_cast<int>(i);
  }
  return -1;
}

RecordingServices::RecordingServices() { operations = &recordingOperations; }

std::unique_ptr<HostedMachine> HostedMachine::Create(const PluginLibrary& library, int32_t samplesPerTick) {
  MachineBase* machine = library.createMachine()();
  if (machine == nullptr) return nullptr;
  return std::unique_ptr<HostedMachine>(new HostedMachine(library, machine, samplesPerTick));
}

HostedMachine::HostedMachine(const PluginLibrary& library, MachineBase* machine, int32_t samplesPerTick)
    : library_(library), machine_(machine) {
  timing_.samplesPerTick = samplesPerTick;
  machine_->timing = &timing_;
  machine_->services = &services_;
}

HostedMachine::~HostedMachine() { machine_->operations->Destroy(machine_, DestroyFreeStorage); }

void HostedMachine::Initialize(uint32_t hostValue) { machine_->operations->Initialize(machine_, hostValue); }

void HostedMachine::WriteField(int parameterIndex, uint32_t raw) {
  const ParameterField& field = library_.fields().at(parameterIndex);
  auto* block = static_cast<uint8_t*>(machine_->values);
  block[field.offset] = static_cast<uint8_t>(raw);
  if (field.width == 2) block[field.offset + 1] = static_cast<uint8_t>(raw >> 8);
}

void HostedMachine::WriteValues(const std::vector<std::optional<uint32_t>>& values) {
  const auto& fields = library_.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    bool given = i < values.size() && values[i].has_value();
    WriteField(static_cast<int>(i), given ? *values[i] : static_cast<uint32_t>(fields[i].descriptor->noValue));
  }
}

void HostedMachine::ApplyParameters() { machine_->operations->ApplyParameters(machine_); }

void HostedMachine::Apply(const std::vector<std::optional<uint32_t>>& values) {
  WriteValues(values);
  ApplyParameters();
}

bool HostedMachine::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  return machine_->operations->ProcessBlock(machine_, samples, count, mode);
}

const char* HostedMachine::RawParameterText(int32_t parameterIndex, int32_t value) {
  return machine_->operations->ParameterText(machine_, parameterIndex, value);
}

std::optional<std::string> HostedMachine::ParameterText(int32_t parameterIndex, int32_t value) {
  const char* text = RawParameterText(parameterIndex, value);
  if (text == nullptr) return std::nullopt;
  return std::string(text, strnlen(text, ValueTextSize));
}

void HostedMachine::RunCommand(int32_t commandIndex) { machine_->operations->RunCommand(machine_, commandIndex); }

}  // namespace yorl::host

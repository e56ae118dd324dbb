// What the host application does with a plug-in, for our tests, benchmarks and command-line host.
//
// `PluginLibrary` loads a plug-in by path and reads its descriptor; `HostedMachine` owns one
// machine and drives it in the host's calling order, with a `HostTiming` and a `HostServices`
// of its own whose `ShowMessage` records every text it is shown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "frame/machine_descriptor.h"

namespace yorl::host {

// Where one parameter's field lies in the value block.
struct ParameterField {
  int offset;
  int width;  // 1 or 2 bytes
  const ParameterDescriptor* descriptor;
};

class PluginLibrary {
 public:
  // Loads the library and finds both exports; on failure returns null and says why in `error`.
  static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string* error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const std::string& path() const { return path_; }
  const MachineDescriptor& descriptor() const { return *descriptor_; }
  GetInfoFunction getInfo() const { return getInfo_; }
  CreateMachineFunction createMachine() const { return createMachine_; }
  const std::vector<ParameterField>& fields() const { return fields_; }
  int valueBlockSize() const { return valueBlockSize_; }
  // Index of the parameter with this name, or -1.
  int FindParameter(const std::string& name) const;
  void* nativeHandle() const { return handle_; }

 private:
  PluginLibrary() = default;
  std::string path_;
  void* handle_ = nullptr;
  GetInfoFunction getInfo_ = nullptr;
  CreateMachineFunction createMachine_ = nullptr;
  const MachineDescriptor* descriptor_ = nullptr;
  std::vector<ParameterField> fields_;
  int valueBlockSize_ = 0;
};

// The host's services object, laid out as the machines expect (its first word is its table).
struct RecordingServices : HostServices {
  RecordingServices();
  std::vector<std::string> messages;
};

class HostedMachine {
 public:
  // Calls `CreateMachine`; null when the plug-in gives no machine. Sets `timing` and `services`
  // but does not initialise: call `Initialize` next.
  static std::unique_ptr<HostedMachine> Create(const PluginLibrary& library, int32_t samplesPerTick);
  ~HostedMachine();  // deletes the machine through entry 0 of its table
  HostedMachine(const HostedMachine&) = delete;
  HostedMachine& operator=(const HostedMachine&) = delete;

  void Initialize(uint32_t hostValue = 0);
  // Writes every field: the given value, or the parameter's `noValue` where none is given.
  void WriteValues(const std::vector<std::optional<uint32_t>>& values);
  // Writes one raw field, as a host may (including values outside the declared range).
  void WriteField(int parameterIndex, uint32_t raw);
  void ApplyParameters();
  // WriteValues, then ApplyParameters.
  void Apply(const std::vector<std::optional<uint32_t>>& values);
  bool ProcessBlock(float* samples, int32_t count, int32_t mode);
  // The machine's text for a parameter, copied; nothing when the machine gives null.
  std::optional<std::string> ParameterText(int32_t parameterIndex, int32_t value = 0);
  const char* RawParameterText(int32_t parameterIndex, int32_t value = 0);
  void RunCommand(int32_t commandIndex);

  const PluginLibrary& library() const { return library_; }
  MachineBase* machine() const { return machine_; }
  const MachineOperations& operations() const { return *machine_->operations; }
  HostTiming& timing() { return timing_; }
  const std::vector<std::string>& messages() const { return services_.messages; }

 private:
  HostedMachine(const PluginLibrary& library, MachineBase* machine, int32_t samplesPerTick);
  const PluginLibrary& library_;
  MachineBase* machine_;
  HostTiming timing_{};
  RecordingServices services_;
};

}  // namespace yorl::host

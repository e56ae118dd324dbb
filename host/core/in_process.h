// The in-process backend: the plug-in loaded into this process (dlopen, or LoadLibrary in a
// Windows build) and its machines called directly through their tables.
//
// Beyond what every backend answers, it gives what only a plug-in in this process has: the raw
// exports, the library's handle, the machine object, its table and its timing record. Tests and
// the benchmarks, which reach into the machine, open plug-ins with `InProcessLibrary::Open`, or
// find this backend behind a `PluginLibrary` or `HostedMachine` with `AsInProcess`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/plugin_host.h"

namespace yorl::host {

// The host's services object, laid out as the machines expect (its first word is its table);
// `ShowMessage` records every text it is shown.
struct RecordingServices : HostServices {
  RecordingServices();
  std::vector<std::string> messages;
};

class InProcessMachine;

class InProcessLibrary final : public PluginLibrary {
 public:
  // [main-thread] Loads the library into this process and finds both exports; on failure
  // returns null and says why in `error`.
  static std::unique_ptr<InProcessLibrary> Open(const std::string& path, std::string* error);
  ~InProcessLibrary() override;

  bool GetInfoGivesSameDescriptor() override;
  std::unique_ptr<HostedMachine> NewMachine(int32_t samplesPerTick) override;
  // [main-thread] NewMachine, as the in-process type.
  std::unique_ptr<InProcessMachine> NewInProcessMachine(int32_t samplesPerTick);

  // [any-thread] The exports and the handle (an HMODULE in a Windows build).
  GetInfoFunction getInfo() const { return getInfo_; }
  CreateMachineFunction createMachine() const { return createMachine_; }
  void* nativeHandle() const { return handle_; }

 private:
  InProcessLibrary() = default;

  void* handle_ = nullptr;
  GetInfoFunction getInfo_ = nullptr;
  CreateMachineFunction createMachine_ = nullptr;
  std::vector<uint32_t> firstWords_;  // the first descriptor, encoded (host/wire/descriptor_codec.h)
};

// A machine in this process, called through its table.
class InProcessMachine final : public HostedMachine {
 public:
  InProcessMachine(const InProcessLibrary& library, MachineBase* machine, int32_t samplesPerTick);
  ~InProcessMachine() override;

  void Initialize(uint32_t hostValue = 0) override;
  void WriteField(int parameterIndex, uint32_t raw) override;
  void ApplyParameters() override;
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override;
  void RunCommand(int32_t commandIndex) override;
  int64_t CallHostHook(HostHook entry, const std::array<uint32_t, 4>& arguments) override;
  void SetSamplesPerTick(int32_t samplesPerTick) override;
  void Destroy() override;
  const std::vector<std::string>& messages() const override { return services_.messages; }

  // [machine] The machine object, its table and the timing record it reads; the machine is
  // null after Destroy.
  MachineBase* machine() const { return machine_; }
  const MachineOperations& operations() const { return *machine_->operations; }
  HostTiming& timing() { return timing_; }

 private:
  const char* CallParameterText(int32_t parameterIndex, int32_t value) override;

  MachineBase* machine_;
  HostTiming timing_{};
  RecordingServices services_;
};

// [any-thread] The in-process backend behind `library` or `machine`, or null for another backend.
InProcessLibrary* AsInProcess(PluginLibrary& library);
InProcessMachine* AsInProcess(HostedMachine& machine);
// [any-thread] The handle of the plug-in's module where it is loaded into this process (a native
// plug-in, or a DLL in yorl-host.exe), for the probes that patch its imports; null elsewhere.
void* ModuleInThisProcess(PluginLibrary& library);

}  // namespace yorl::host

// What the host application does with a plug-in, for our tests, benchmarks and command-line host.
//
// `PluginLibrary` is a loaded plug-in with its descriptor; `HostedMachine` owns one machine and
// drives it in the host's calling order, with a `HostTiming` and a `HostServices` of its own whose
// `ShowMessage` records every text it is shown. Each has two implementations behind the same
// interface: in this process (`PluginLibrary::Open`), and behind the bridge that runs a Win32 DLL
// under wine (`OpenBridged`, host/bridged_plugin.h). A failure that the plug-in causes and that
// the host can survive (a crash or an unbalanced stack in the bridge, the bridge ending) is thrown
// as `HostError`, one line for the user.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "frame/machine_descriptor.h"

namespace yorl::host {

class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where one parameter's field lies in the value block.
struct ParameterField {
  int offset;
  int width;  // 1 or 2 bytes
  const ParameterDescriptor* descriptor;
};

// Marks the host's own allocations while a plug-in's are counted in this process (the native
// allocation probe counts every allocation of the process that is not so marked).
class HostAllocationScope {
 public:
  HostAllocationScope();
  ~HostAllocationScope();
  HostAllocationScope(const HostAllocationScope&) = delete;
  HostAllocationScope& operator=(const HostAllocationScope&) = delete;
  static bool Active();
};

class HostedMachine;

class PluginLibrary {
 public:
  // Loads the library into this process and finds both exports; on failure returns null and says
  // why in `error`.
  static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string* error);
  virtual ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const std::string& path() const { return path_; }
  // The descriptor and everything it refers to, readable here: for a bridged plug-in, a copy.
  const MachineDescriptor& descriptor() const { return *descriptor_; }
  const std::vector<ParameterField>& fields() const { return fields_; }
  int valueBlockSize() const { return valueBlockSize_; }
  // Index of the parameter with this name, or -1.
  int FindParameter(const std::string& name) const;

  // Calls GetInfo again: true when it gives the descriptor of the first call.
  virtual bool GetInfoGivesSameDescriptor() const;
  // Calls CreateMachine; null when it gives no machine.
  virtual std::unique_ptr<HostedMachine> NewMachine(int32_t samplesPerTick) const;
  // In a process forked from the one that opened the plug-in, before its first call there: a
  // bridged plug-in gets a bridge of its own (the parent's stays the parent's).
  virtual void Reconnect() {}
  virtual bool bridged() const { return false; }

  // The allocation probe of a bridged plug-in runs in the bridge (host/allocation_probe.h).
  struct AllocationCounts {
    long allocations;
    long releases;
  };
  virtual bool AttachRemoteProbe(std::string* error) const;
  virtual void ArmRemoteProbe(long refuseFrom) const;
  virtual AllocationCounts DisarmRemoteProbe() const;

  // In this process only; null for a bridged plug-in.
  GetInfoFunction getInfo() const { return getInfo_; }
  CreateMachineFunction createMachine() const { return createMachine_; }
  void* nativeHandle() const { return handle_; }

 protected:
  PluginLibrary() = default;
  // Takes the descriptor and works out the value block's layout; false with the reason.
  bool TakeDescriptor(const MachineDescriptor* descriptor, std::string* error);

  std::string path_;
  const MachineDescriptor* descriptor_ = nullptr;
  std::vector<ParameterField> fields_;
  int valueBlockSize_ = 0;
  void* handle_ = nullptr;
  GetInfoFunction getInfo_ = nullptr;
  CreateMachineFunction createMachine_ = nullptr;
};

// The host's services object, laid out as the machines expect (its first word is its table).
struct RecordingServices : HostServices {
  RecordingServices();
  std::vector<std::string> messages;
};

// Entries of the operation table that the host defines (HostHookA .. HostHookM).
enum HostHook : int {
  HookA = 4, HookB = 5, HookC = 6, HookD = 7, HookE = 9, HookF = 10, HookG = 11,
  HookH = 12, HookI = 13, HookJ = 15, HookK = 16, HookL = 17, HookM = 18,
};

class HostedMachine {
 public:
  // Calls `CreateMachine`; null when the plug-in gives no machine. Sets `timing` and `services`
  // but does not initialise: call `Initialize` next.
  static std::unique_ptr<HostedMachine> Create(const PluginLibrary& library, int32_t samplesPerTick) {
    return library.NewMachine(samplesPerTick);
  }
  virtual ~HostedMachine();
  HostedMachine(const HostedMachine&) = delete;
  HostedMachine& operator=(const HostedMachine&) = delete;
  // The host's own storage, apart from the plug-in's.
  static void* operator new(std::size_t size);
  static void operator delete(void* block);

  virtual void Initialize(uint32_t hostValue = 0) = 0;
  // Writes every field: the given value, or the parameter's `noValue` where none is given.
  void WriteValues(const std::vector<std::optional<uint32_t>>& values);
  // Writes one raw field, as a host may (including values outside the declared range).
  virtual void WriteField(int parameterIndex, uint32_t raw) = 0;
  virtual void ApplyParameters() = 0;
  // WriteValues, then ApplyParameters.
  void Apply(const std::vector<std::optional<uint32_t>>& values);
  virtual bool ProcessBlock(float* samples, int32_t count, int32_t mode) = 0;
  // The machine's text for a parameter, copied; nothing when the machine gives null.
  std::optional<std::string> ParameterText(int32_t parameterIndex, int32_t value = 0);
  // The text as the machine returned it; valid until the next ParameterText on the plug-in.
  const char* RawParameterText(int32_t parameterIndex, int32_t value = 0) { return CallParameterText(parameterIndex, value); }
  virtual void RunCommand(int32_t commandIndex) = 0;
  // One of the host hooks with its arguments: a boolean as 0 or 1, HostHookJ's result unsigned,
  // HostHookM's signed, 0 for those without a result.
  virtual int64_t CallHostHook(HostHook entry, const std::array<uint32_t, 4>& arguments) = 0;
  virtual void SetSamplesPerTick(int32_t samplesPerTick) = 0;
  // Deletes the machine through entry 0 of its table now, rather than when this object goes.
  virtual void Destroy() = 0;

  const PluginLibrary& library() const { return library_; }
  virtual const std::vector<std::string>& messages() const = 0;

  // In this process only; null for a machine behind the bridge.
  MachineBase* machine() const { return machine_; }
  const MachineOperations& operations() const { return *machine_->operations; }
  HostTiming& timing() { return timing_; }

 protected:
  explicit HostedMachine(const PluginLibrary& library) : library_(library) {}
  virtual const char* CallParameterText(int32_t parameterIndex, int32_t value) = 0;

  const PluginLibrary& library_;
  MachineBase* machine_ = nullptr;
  HostTiming timing_{};
};

}  // namespace yorl::host

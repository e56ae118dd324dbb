// What the host application does with a plug-in, for our tests, benchmarks and command-line host.
//
// `PluginLibrary` is a loaded plug-in with its descriptor; `HostedMachine` owns one machine and
// drives it in the host's calling order. Three backends stand behind these classes: the plug-in in
// this process (`InProcessLibrary`, host/in_process.h); a Win32 DLL run by the bridge under wine
// (`OpenBridged`, host/bridged_plugin.h); and, in a Windows build, a DLL loaded into this process
// and called as an MSVC host calls it (`OpenDllInProcess`, host/dll_in_process.h). The classes
// hold only what every backend answers. What one backend alone has is not faked on the others:
// the in-process types give the raw exports and the machine object itself, and a backend's
// optional abilities (the bridge's allocation, call and floating-point probes, its reconnection
// after a fork, the module of a DLL in this Windows process) are asked for with `extension<T>()`,
// which gives null from a backend that lacks them.
//
// Errors, in one style throughout:
//   - null, with the reason where there is one: the plug-in gave no library or no machine (it
//     does not load, lacks an export, or GetInfo or CreateMachine returned null);
//   - `HostError`, one line for the user: a failure that the host can survive, caused by the
//     plug-in or by what runs it (a crash or an unbalanced stack in the bridge, the bridge ending,
//     a call that does not come back in time, the bridge's shared memory not to be had);
//   - a host's own misuse (a parameter index outside the descriptor) throws std::out_of_range.
//
// Threads, tagged on each method:
//   [any-thread]  any thread, at any time, also while other calls run;
//   [main-thread] one thread at a time (in practice the one that opened the library); it may run
//                 while machines of the library are being called on other threads;
//   [machine]     any thread, but the calls on one machine never overlap: they come one at a
//                 time in the host's order. Machines of one library may run side by side, each on
//                 a thread of its own (render plays each channel on a player thread).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "frame/machine_descriptor.h"
#include "host/probes/in_process/allocation.h"
#include "host/probes/in_process/calls.h"
#include "host/probes/in_process/float_status.h"
#include "host/wire/channel_layout.h"
#include "host/wire/host_hooks.h"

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

  // The largest raw value the field holds.
  int64_t largestRaw() const { return width == 1 ? 255 : 65535; }
  // Writes `raw` into this field of `block`, low byte first, as the value block packs it.
  void Store(unsigned char* block, uint32_t raw) const {
    block[offset] = static_cast<unsigned char>(raw);
    if (width == 2) block[offset + 1] = static_cast<unsigned char>(raw >> 8);
  }
};

// The entries of the operation table that the host defines (HostHookA .. HostHookM).
enum HostHook : int {
#define YORL_HOST_HOOK_ENUMERATOR(letter, entry, count, kind) Hook##letter = entry,
  YORL_HOST_HOOKS(YORL_HOST_HOOK_ENUMERATOR)
#undef YORL_HOST_HOOK_ENUMERATOR
};

class HostedMachine;

// The optional abilities a backend may have, each found with `PluginLibrary::extension<T>()`.
enum class ExtensionId {
  RemoteAllocationProbe,
  ForkReconnect,
  RemoteCallProbe,
  RemoteFloatStatus,
  WindowsModule,
};

// The allocation probe of a plug-in that runs in another process (host/probes/allocation.h uses it).
struct RemoteAllocationProbe {
  static constexpr ExtensionId id = ExtensionId::RemoteAllocationProbe;
  // [main-thread] Routes the plug-in's heap calls through the probe there; false with the reason.
  virtual bool Attach(std::string* error) = 0;
  // [main-thread] As probes::in_process::allocation::Arm and Disarm, in that process.
  virtual void Arm(long refuseFrom) = 0;
  virtual probes::in_process::allocation::Counts Disarm() = 0;

 protected:
  ~RemoteAllocationProbe() = default;
};

// The call probe of a plug-in that runs in another process (host/probes/calls.h uses it).
struct RemoteCallProbe {
  static constexpr ExtensionId id = ExtensionId::RemoteCallProbe;
  // [main-thread] As probes::in_process::calls::AttachToModule, Arm and Disarm, in that process.
  virtual bool AttachCalls(std::string* error) = 0;
  virtual void ArmCalls() = 0;
  virtual std::vector<probes::in_process::calls::Called> DisarmCalls() = 0;

 protected:
  ~RemoteCallProbe() = default;
};

// The floating-point status that a plug-in in another process read around each machine call
// there (host/probes/float_status.h uses it).
struct RemoteFloatStatus {
  static constexpr ExtensionId id = ExtensionId::RemoteFloatStatus;
  // [machine] What the last call on `machine`, a machine of this library, did.
  virtual probes::in_process::float_status::Observation LastCall(const HostedMachine& machine) = 0;

 protected:
  ~RemoteFloatStatus() = default;
};

// For a process forked from the one that opened the plug-in.
struct ForkReconnect {
  static constexpr ExtensionId id = ExtensionId::ForkReconnect;
  // [main-thread] Before the child's first call on the library: gives the library a connection of
  // its own (the parent's stays the parent's). Throws HostError when it cannot.
  virtual void Reconnect() = 0;

 protected:
  ~ForkReconnect() = default;
};

// A plug-in loaded into this Windows process: its module, for the probes that patch its imports.
struct WindowsModule {
  static constexpr ExtensionId id = ExtensionId::WindowsModule;
  // [any-thread] The DLL's HMODULE.
  virtual void* module() const = 0;

 protected:
  ~WindowsModule() = default;
};

// The line for a plug-in that did not load, by how loading went; `reason` is the system's, for
// LoadFailed. The same wherever the DLL is loaded.
std::string LoadFailureText(wire::LoadStatus status, const std::string& path, const std::string& reason);

class PluginLibrary {
 public:
  virtual ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // [any-thread] The file it was opened from.
  const std::string& path() const { return path_; }
  // [any-thread] The descriptor and everything it refers to, readable here: for a plug-in in
  // another process, a copy.
  const MachineDescriptor& descriptor() const { return *descriptor_; }
  const std::vector<ParameterField>& fields() const { return fields_; }
  int valueBlockSize() const { return valueBlockSize_; }
  // [any-thread] Index of the parameter with this name, or -1.
  int FindParameter(const std::string& name) const;

  // [main-thread] Calls GetInfo again: true when it gives the descriptor of the first call, at the
  // same address and with the same contents (every field, text and parameter record).
  virtual bool GetInfoGivesSameDescriptor() = 0;
  // [main-thread] Calls CreateMachine: the machine with its timing and services set, not yet
  // initialised; null when CreateMachine returns null. HostError when the backend cannot reach
  // the new machine.
  virtual std::unique_ptr<HostedMachine> NewMachine(int32_t samplesPerTick) = 0;

  // [any-thread] The backend's ability `Extension` (one of the structs above), or null.
  template <class Extension>
  Extension* extension() {
    return static_cast<Extension*>(FindExtension(Extension::id));
  }

 protected:
  PluginLibrary() = default;
  // Null unless the backend has the ability.
  virtual void* FindExtension(ExtensionId) { return nullptr; }
  // Takes the descriptor and works out the value block's layout; false with the reason.
  bool TakeDescriptor(const MachineDescriptor* descriptor, std::string* error);

  std::string path_;
  const MachineDescriptor* descriptor_ = nullptr;
  std::vector<ParameterField> fields_;
  int valueBlockSize_ = 0;
};

class HostedMachine {
 public:
  // [main-thread] `library.NewMachine`: null when the plug-in gives no machine. Sets the timing
  // and services but does not initialise: call `Initialize` next.
  static std::unique_ptr<HostedMachine> Create(PluginLibrary& library, int32_t samplesPerTick) {
    return library.NewMachine(samplesPerTick);
  }
  // Destroys the machine if `Destroy` has not; a failure then is not reported.
  virtual ~HostedMachine();
  HostedMachine(const HostedMachine&) = delete;
  HostedMachine& operator=(const HostedMachine&) = delete;
  // The host's own storage, apart from the plug-in's.
  static void* operator new(std::size_t size);
  static void operator delete(void* block);

  // Every call below is [machine] and throws HostError as the header says.
  virtual void Initialize(uint32_t hostValue = 0) = 0;
  // Writes every field: the given value, or the parameter's `noValue` where none is given.
  void WriteValues(const std::vector<std::optional<uint32_t>>& values);
  // Writes one raw field, as a host may (including values outside the declared range).
  virtual void WriteField(int parameterIndex, uint32_t raw) = 0;
  virtual void ApplyParameters() = 0;
  // WriteValues, then ApplyParameters.
  void Apply(const std::vector<std::optional<uint32_t>>& values);
  virtual bool ProcessBlock(float* samples, int32_t count, int32_t mode) = 0;
  // One tick as the host plays it: Apply(*values), then ProcessBlock on the tick's samples, whose
  // result goes to `written`.
  struct Tick {
    const std::vector<std::optional<uint32_t>>* values;
    float* samples;
    int32_t count;
    int32_t mode;
    bool written;
  };
  // Plays the ticks in order, making exactly the calls that Apply and ProcessBlock would, one
  // after the other. A backend in another process carries many ticks in one round trip; a call
  // that fails throws as that call would, and leaves the ticks after it unplayed.
  virtual void PlayTicks(std::span<Tick> ticks);
  // The machine's text for a parameter, copied; nothing when the machine gives null. Not
  // alongside ParameterText on another machine of the plug-in: they share one text buffer.
  std::optional<std::string> ParameterText(int32_t parameterIndex, int32_t value = 0);
  // The text as the machine returned it; valid until the next ParameterText on the plug-in.
  const char* RawParameterText(int32_t parameterIndex, int32_t value = 0) { return CallParameterText(parameterIndex, value); }
  virtual void RunCommand(int32_t commandIndex) = 0;
  // One of the host hooks with its arguments (as many as it takes): a boolean as 0 or 1, an
  // unsigned or signed result as its value, 0 for a hook without a result (wire/host_hooks.h).
  virtual int64_t CallHostHook(HostHook entry, const std::array<uint32_t, 4>& arguments) = 0;
  virtual void SetSamplesPerTick(int32_t samplesPerTick) = 0;
  // Deletes the machine through entry 0 of its table now, rather than when this object goes.
  virtual void Destroy() = 0;
  // Every text the machine showed through ShowMessage, in order.
  virtual const std::vector<std::string>& messages() const = 0;

  // [any-thread]
  const PluginLibrary& library() const { return library_; }

 protected:
  explicit HostedMachine(const PluginLibrary& library) : library_(library) {}
  virtual const char* CallParameterText(int32_t parameterIndex, int32_t value) = 0;

  const PluginLibrary& library_;
};

}  // namespace yorl::host

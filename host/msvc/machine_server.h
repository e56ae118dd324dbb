// The machine server: a machine DLL loaded into this Windows process, and its machines called as
// an MSVC host calls them, through the MSVC-ABI caller (host/msvc/msvc_caller.h) with the stack
// measured around every call.
//
// It knows nothing of channels: each call takes plain arguments and gives its results and the
// stack's imbalance (`stackDelta`, 0 when the callee removed exactly its own arguments), and the
// texts a machine shows go to the `MessageSink` its creator gives. The bridge serves channels
// with it (host/bridge/bridge_main.cpp); yorl-host.exe calls it directly (host/core/dll_in_process.h). An
// exception that the plug-in does not handle itself is not caught here: it reaches the process's
// unhandled-exception filter, which the process that runs the server installs (the bridge's
// reports it on the channel of the call and ends).
//
// Threads: the library's calls one at a time; each machine's calls one at a time on any thread,
// machines side by side, as in host/core/plugin_host.h.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "frame/machine_descriptor.h"
#include "host/wire/channel_layout.h"

namespace yorl::msvc {

class LibraryServer {
 public:
  // Loads the DLL, finds both exports and calls GetInfo; a status other than Loaded says what is
  // missing (with the system's reason in `reason` when the DLL did not load).
  wire::LoadStatus Load(const std::wstring& path, std::string* reason);
  // The descriptor of the first GetInfo.
  const MachineDescriptor& descriptor() const { return *firstDescriptor_; }
  // Calls GetInfo again: true when it gives the descriptor of the first call, at the same address
  // and with the same contents (every field, text and parameter record).
  bool GetInfoGivesSameDescriptor() const;
  // Calls CreateMachine; null when it gives no machine.
  MachineBase* CreateMachine() const { return createMachine_(); }
  // Routes the DLL's heap calls through the allocation probe (host/probes/in_process/allocation.h).
  bool AttachAllocationProbe(std::string* error) const;
  // Routes the DLL's imports through the call probe (host/probes/in_process/calls.h).
  bool AttachCallProbe(std::string* error) const;
  // The loaded DLL, for the probes that patch its imports.
  HMODULE module() const { return module_; }

  // The text that ParameterText returned last on any machine of the plug-in, or null: a host in
  // the plug-in's process sees valueText change, whichever machine wrote it.
  const char* lastText() const { return lastText_.load(); }
  void NoteText(const char* text) { lastText_ = text; }

 private:
  std::atomic<const char*> lastText_{nullptr};
  HMODULE module_ = nullptr;
  GetInfoFunction getInfo_ = nullptr;
  CreateMachineFunction createMachine_ = nullptr;
  const MachineDescriptor* firstDescriptor_ = nullptr;
  std::vector<uint32_t> firstWords_;  // the first descriptor, encoded
};

// Where the texts that a machine shows through ShowMessage go.
class MessageSink {
 public:
  virtual void Show(const char* text) = 0;

 protected:
  ~MessageSink() = default;
};

class MachineServer {
 public:
  // Takes a machine from `library.CreateMachine()` and gives it its timing and services.
  MachineServer(LibraryServer& library, MachineBase* machine, int32_t samplesPerTick, MessageSink& messages);
  MachineServer(const MachineServer&) = delete;
  MachineServer& operator=(const MachineServer&) = delete;

  // The machine's own value block (its size follows from the descriptor), or null.
  const void* values() const { return machine_->values; }
  // Copies the host's value block into the machine's.
  void WriteValues(const void* values, uint32_t bytes);

  void Initialize(uint32_t hostValue, int* stackDelta);
  void ApplyParameters(int* stackDelta);
  bool ProcessBlock(float* samples, int32_t count, int32_t mode, int* stackDelta);
  void RunCommand(int32_t commandIndex, int* stackDelta);
  // True when the machine gave a text. `shown` receives the 16 bytes at the plug-in's text
  // returned last (by this machine or another), read up to its terminating zero only and zero
  // after it; false when no text was ever returned.
  bool ParameterText(int32_t parameterIndex, int32_t value, unsigned char (&shown)[wire::ValueTextBytes],
                     bool* anyShown, int* stackDelta);
  // One host hook (wire/host_hooks.h) with the arguments it takes; its result as a word.
  uint32_t CallHostHook(int32_t entry, const uint32_t (&arguments)[4], int* stackDelta);
  void SetSamplesPerTick(int32_t samplesPerTick) { timing_.samplesPerTick = samplesPerTick; }
  // The machine's deleting destructor; nothing may be called after it.
  void Destroy(int* stackDelta);

 private:
  struct Services : HostServices {
    MessageSink* sink;
  };
  static void YORL_THISCALL ShowMessage(HostServices* self, const char* text);
  static const HostServicesOperations servicesOperations;

  LibraryServer& library_;
  MachineBase* machine_;
  HostTiming timing_{};
  Services services_;
};

}  // namespace yorl::msvc

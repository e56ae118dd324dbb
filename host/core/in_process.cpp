/*
 * Runs a machine plug-in by loading its library into this process and calling it directly. Open
 * loads the library, finds its two exports and takes its descriptor; each machine created from it
 * is then wrapped in an InProcessMachine that forwards calls through the machine's operations
 * table. Calls into plug-in code run under a call_board mark, each closed before the next opens.
 * The library must outlive its machines, because their code, including the destructor, lives in
 * it.
 */
#include "host/core/in_process.h"

#include "host/core/call_board.h"
#include "host/wire/descriptor_codec.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(_WIN32)
#include <windows.h>

#include "host/windows_text/win32_error_text.h"
#else
#include <dlfcn.h>
#endif

namespace yorl::host {
namespace {

#if defined(_WIN32)
void* LoadNative(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  // The error code is read at once, before another Windows call can replace it.
  if (module == nullptr) *error = windows_text::Win32ErrorText(GetLastError(), "the DLL");
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseNative(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* LoadNative(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here with a message, not later at its first call.
  // RTLD_LOCAL keeps the exports out of other libraries' symbol lookup, which matters when several
  // plug-ins export the same names.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) *error = dlerror();
  return handle;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseNative(void* handle) { dlclose(handle); }
#endif

// The plug-in calls this through the services table. The downcast holds because the table is
// installed by the RecordingServices constructor. The text is copied, so the plug-in may reuse its
// buffer, and null is recorded as an empty message.
void YORL_THISCALL RecordMessage(HostServices* self, const char* text) {
  probes::in_process::HostAllocationScope scope;
  static_cast<RecordingServices*>(self)->messages.emplace_back(text != nullptr ? text : "");
}

constexpr HostServicesOperations recordingOperations = {nullptr, nullptr, &RecordMessage};

// One entry of the table called with as many of `a` as it takes, its result as CallHostHook
// gives it: the types come from the frame's table, so the list in wire/host_hooks.h is checked
// against it below.
template <class Result, class... Arguments, std::size_t... Index>
int64_t CallEntry(Result(YORL_THISCALL* entry)(MachineBase*, Arguments...), MachineBase* machine,
                  const std::array<uint32_t, 4>& a, std::index_sequence<Index...>) {
  // The index pack picks the leading words: an entry with two arguments gets a[0] and a[1], and
  // the rest are ignored. An entry can take four at most.
  if constexpr (std::is_void_v<Result>) {
    entry(machine, a[Index]...);
    return 0;
  } else if constexpr (std::is_same_v<Result, bool>) {
    return entry(machine, a[Index]...) ? 1 : 0;
  } else {
    // Widening follows the entry's own type: the bits 0xffffffff become -1 from a signed 32-bit
    // result and 4294967295 from an unsigned one.
    return entry(machine, a[Index]...);
  }
}
template <class Result, class... Arguments>
int64_t CallEntry(Result(YORL_THISCALL* entry)(MachineBase*, Arguments...), MachineBase* machine,
                  const std::array<uint32_t, 4>& a) {
  return CallEntry(entry, machine, a, std::index_sequence_for<Arguments...>{});
}

// Only the pointer's type is used, never its value, so the checks below can pass entries of an
// empty table at compile time.
template <class Result, class... Arguments>
constexpr int ArgumentCount(Result(YORL_THISCALL*)(MachineBase*, Arguments...)) {
  return sizeof...(Arguments);
}
// bool has to be tested before signedness: it does not count as signed and would otherwise be
// reported as unsigned.
template <class Result, class... Arguments>
constexpr wire::HostHookResult ResultKind(Result(YORL_THISCALL*)(MachineBase*, Arguments...)) {
  if constexpr (std::is_void_v<Result>) return wire::HookResultNone;
  else if constexpr (std::is_same_v<Result, bool>) return wire::HookResultBoolean;
  else if constexpr (std::is_signed_v<Result>) return wire::HookResultSigned;
  else return wire::HookResultUnsigned;
}

// Stops the build when the hook list and the table disagree on position, argument count or result.
// Entry 5, for example, must lie at byte 20 with 4-byte pointers and at byte 40 with 8-byte ones.
#define YORL_CHECK_HOOK(letter, entry, count, kind)                                                          \
  static_assert(offsetof(MachineOperations, HostHook##letter) == (entry) * sizeof(void*));                  \
  static_assert(ArgumentCount(MachineOperations{}.HostHook##letter) == (count));                            \
  static_assert(ResultKind(MachineOperations{}.HostHook##letter) == wire::HookResult##kind);
YORL_HOST_HOOKS(YORL_CHECK_HOOK)
#undef YORL_CHECK_HOOK

}  // namespace

std::unique_ptr<InProcessLibrary> InProcessLibrary::Open(const std::string& path, std::string* error) {
  std::unique_ptr<InProcessLibrary> library(new InProcessLibrary());
  library->path_ = path;
  std::string why;
  {
    call_board::Mark mark(call_board::Call::Loading);
    library->handle_ = LoadNative(path, &why);
  }
  // The handle is still null here, so the destructor skips unloading. On the later failures it is
  // set, and dropping `library` unloads the plug-in.
  if (library->handle_ == nullptr) {
    *error = "cannot load " + path + ": " + why;
    return nullptr;
  }
  library->getInfo_ = reinterpret_cast<GetInfoFunction>(FindSymbol(library->handle_, "GetInfo"));
  library->createMachine_ =
      reinterpret_cast<CreateMachineFunction>(FindSymbol(library->handle_, "CreateMachine"));
  // When both exports are missing, the message names GetInfo.
  if (library->getInfo_ == nullptr || library->createMachine_ == nullptr) {
    *error = path + " is not a machine plug-in: it does not export " +
             (library->getInfo_ == nullptr ? "GetInfo" : "CreateMachine");
    return nullptr;
  }
  const MachineDescriptor* descriptor = nullptr;
  {
    call_board::Mark mark(call_board::Call::GetInfo);
    descriptor = library->getInfo_();
  }
  // Declared after `library`, so on a failed return this mark ends before the library's destructor
  // starts its Unloading mark.
  call_board::Mark mark(call_board::Call::ReadingDescriptor);
  if (!library->TakeDescriptor(descriptor, error)) return nullptr;
  // Every text it refers to is read here, so that a pointer that leads nowhere faults while the
  // host is known to be reading the descriptor, rather than wherever a text is first shown.
  wire::Encode(library->descriptor(), library->firstWords_);
  return library;
}

InProcessLibrary::~InProcessLibrary() {
  if (handle_ == nullptr) return;
  call_board::Mark mark(call_board::Call::Unloading);
  CloseNative(handle_);
}

// Calls GetInfo again and compares the result using the words Open encoded as well, because a
// descriptor changed in place could come back at the same address.
bool InProcessLibrary::GetInfoGivesSameDescriptor() {
  const MachineDescriptor* again = nullptr;
  {
    call_board::Mark mark(call_board::Call::GetInfo);
    again = getInfo_();
  }
  call_board::Mark mark(call_board::Call::ReadingDescriptor);
  return wire::SameDescriptor(again, descriptor_, firstWords_);
}

std::unique_ptr<HostedMachine> InProcessLibrary::NewMachine(int32_t samplesPerTick) {
  return NewInProcessMachine(samplesPerTick);
}

std::unique_ptr<InProcessMachine> InProcessLibrary::NewInProcessMachine(int32_t samplesPerTick) {
  MachineBase* machine = nullptr;
  {
    call_board::Mark mark(call_board::Call::CreateMachine);
    machine = createMachine_();
  }
  if (machine == nullptr) return nullptr;
  return std::unique_ptr<InProcessMachine>(new InProcessMachine(*this, machine, samplesPerTick));
}

RecordingServices::RecordingServices() { operations = &recordingOperations; }

// The machine receives pointers to members of this object, so the object must stay in place while
// the machine lives. They are set only after CreateMachine has returned, but before Initialize or
// any other call made through this object.
InProcessMachine::InProcessMachine(const InProcessLibrary& library, MachineBase* machine, int32_t samplesPerTick)
    : HostedMachine(library), machine_(machine) {
  timing_.samplesPerTick = samplesPerTick;
  machine_->timing = &timing_;
  machine_->services = &services_;
}

// Does nothing more if the host has already called Destroy.
InProcessMachine::~InProcessMachine() { Destroy(); }

void InProcessMachine::Initialize(uint32_t hostValue) {
  call_board::Mark mark(call_board::Call::Initialize);
  machine_->operations->Initialize(machine_, hostValue);
}

// Writes straight into the machine's own value block, with no copy to send later. No plug-in code
// runs here; ApplyParameters is the separate call that follows.
void InProcessMachine::WriteField(int parameterIndex, uint32_t raw) {
  library_.fields().at(parameterIndex).Store(static_cast<unsigned char*>(machine_->values), raw);
}

void InProcessMachine::ApplyParameters() {
  call_board::Mark mark(call_board::Call::ApplyParameters);
  machine_->operations->ApplyParameters(machine_);
}

bool InProcessMachine::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  call_board::Mark mark(call_board::Call::ProcessBlock, count, mode);
  return machine_->operations->ProcessBlock(machine_, samples, count, mode);
}

void InProcessMachine::RunCommand(int32_t commandIndex) {
  call_board::Mark mark(call_board::Call::RunCommand, commandIndex);
  machine_->operations->RunCommand(machine_, commandIndex);
}

// The cases are generated from the same list that was checked against the table above. An entry
// outside the list calls nothing and gives 0, the same result as an entry that returns void.
int64_t InProcessMachine::CallHostHook(HostHook entry, const std::array<uint32_t, 4>& arguments) {
  call_board::Mark mark(call_board::Call::HostHook, entry);
  const MachineOperations& operations = *machine_->operations;
  switch (entry) {
#define YORL_CALL_HOOK(letter, entry, count, kind) \
  case Hook##letter:                               \
    return CallEntry(operations.HostHook##letter, machine_, arguments);
    YORL_HOST_HOOKS(YORL_CALL_HOOK)
#undef YORL_CALL_HOOK
  }
  return 0;
}

// The machine holds a pointer to `timing_`, so it can see the new value without being called.
void InProcessMachine::SetSamplesPerTick(int32_t samplesPerTick) { timing_.samplesPerTick = samplesPerTick; }

void InProcessMachine::Destroy() {
  if (machine_ == nullptr) return;
  MachineBase* machine = machine_;
  // Cleared before the call, so a second Destroy, such as the one from the destructor, returns
  // early. The other calls use `machine_` unchecked and must not follow.
  machine_ = nullptr;
  call_board::Mark mark(call_board::Call::Destroy);
  machine->operations->Destroy(machine, DestroyFreeStorage);
}

// Passes on the plug-in's own pointer, null included, without copying the text.
const char* InProcessMachine::CallParameterText(int32_t parameterIndex, int32_t value) {
  call_board::Mark mark(call_board::Call::ParameterText, parameterIndex, value);
  return machine_->operations->ParameterText(machine_, parameterIndex, value);
}

InProcessLibrary* AsInProcess(PluginLibrary& library) { return dynamic_cast<InProcessLibrary*>(&library); }
InProcessMachine* AsInProcess(HostedMachine& machine) { return dynamic_cast<InProcessMachine*>(&machine); }

// Asks for the WindowsModule extension first, then tries the in-process type; a library that
// offers neither gives null.
void* ModuleInThisProcess(PluginLibrary& library) {
  if (auto* dll = library.extension<WindowsModule>()) return dll->module();
  if (InProcessLibrary* inProcess = AsInProcess(library)) return inProcess->nativeHandle();
  return nullptr;
}

}  // namespace yorl::host

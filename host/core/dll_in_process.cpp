#include "host/core/dll_in_process.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "host/msvc/machine_server.h"
#include "host/core/call_failure_text.h"
#include "host/wire/host_hooks.h"
#include "host/windows_text/win32_text.h"

namespace yorl::host {
namespace {

using wire::ValueTextBytes;

// The call on a machine that this thread is making, for the crash filter, and while the DLL
// loads, its path: the bridge's host names the file of a DLL that fails to load.
thread_local const char* currentCall = nullptr;
thread_local const std::string* loadingPath = nullptr;

class CallInProgress {
 public:
  explicit CallInProgress(const char* name) : before_(currentCall) { currentCall = name; }
  ~CallInProgress() { currentCall = before_; }
  CallInProgress(const CallInProgress&) = delete;
  CallInProgress& operator=(const CallInProgress&) = delete;

 private:
  const char* before_;
};

void DefaultCrashAction(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 1);
}

CrashAction crashAction = &DefaultCrashAction;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  auto code = static_cast<uint32_t>(record.ExceptionCode);
  auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress));
  std::string line = currentCall != nullptr
                         ? (loadingPath != nullptr ? *loadingPath + ": " : "") + host::CrashText(currentCall, code, address)
                         : "the host crashed outside the machine's calls (" + host::ExceptionName(code) + " at " +
                               host::HexWord(address) + ")";
  crashAction(line);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The stack's imbalance after a call, thrown as the bridge's host throws it.
void RequireBalanced(const char* call, int delta) {
  if (delta != 0) throw HostError(host::UnbalancedText(call, delta));
}

// One call on the machine: `call(&delta)` runs as the call in progress `name` (which a crash's
// line names), then a stack it left unbalanced is thrown. Gives the call's result.
template <class Call>
auto CallBalanced(const char* name, Call call) {
  int delta = 0;
  if constexpr (std::is_void_v<decltype(call(&delta))>) {
    {
      CallInProgress progress(name);
      call(&delta);
    }
    RequireBalanced(name, delta);
  } else {
    decltype(call(&delta)) result;
    {
      CallInProgress progress(name);
      result = call(&delta);
    }
    RequireBalanced(name, delta);
    return result;
  }
}

// Every text a machine shows, kept for `messages()`.
class RecordedMessages final : public msvc::MessageSink {
 public:
  void Show(const char* text) override {
    probes::in_process::HostAllocationScope scope;
    texts.emplace_back(text);
  }
  std::vector<std::string> texts;
};

class DllLibrary;

class DllMachine final : public HostedMachine {
 public:
  DllMachine(DllLibrary& library, MachineBase* machine, int32_t samplesPerTick);
  ~DllMachine() override {
    try {
      Destroy();
    } catch (const HostError&) {
    }
  }

  void Initialize(uint32_t hostValue) override {
    SendWrittenValues();
    CallBalanced("Initialize", [&](int* delta) { server_.Initialize(hostValue, delta); });
  }
  void WriteField(int parameterIndex, uint32_t raw) override {
    library_.fields().at(parameterIndex).Store(values_.data(), raw);
    valuesWritten_ = true;
  }
  void ApplyParameters() override {
    RequireLive();
    PutValues();
    CallBalanced("ApplyParameters", [&](int* delta) { server_.ApplyParameters(delta); });
  }
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override {
    SendWrittenValues();
    return CallBalanced("ProcessBlock", [&](int* delta) { return server_.ProcessBlock(samples, count, mode, delta); });
  }
  void RunCommand(int32_t commandIndex) override {
    SendWrittenValues();
    CallBalanced("RunCommand", [&](int* delta) { server_.RunCommand(commandIndex, delta); });
  }
  int64_t CallHostHook(HostHook entry, const std::array<uint32_t, 4>& arguments) override {
    SendWrittenValues();
    const wire::HostHookInfo* hook = wire::FindHostHook(entry);
    const char* name = hook != nullptr ? hook->name : "a host hook";
    const uint32_t words[4] = {arguments[0], arguments[1], arguments[2], arguments[3]};
    const uint32_t result = CallBalanced(name, [&](int* delta) { return server_.CallHostHook(entry, words, delta); });
    if (hook != nullptr && hook->result == wire::HookResultSigned) return static_cast<int32_t>(result);
    return result;
  }
  void SetSamplesPerTick(int32_t samplesPerTick) override {
    RequireLive();
    server_.SetSamplesPerTick(samplesPerTick);
  }
  void Destroy() override {
    if (destroyed_) return;
    destroyed_ = true;
    CallBalanced("the destructor", [&](int* delta) { server_.Destroy(delta); });
  }
  const std::vector<std::string>& messages() const override { return messages_.texts; }

 private:
  const char* CallParameterText(int32_t parameterIndex, int32_t value) override;

  void RequireLive() const {
    if (destroyed_) throw HostError("the machine is already destroyed");
  }
  // Before a call that may read the value block: the fields the host wrote since the last.
  void SendWrittenValues() {
    RequireLive();
    if (valuesWritten_) PutValues();
  }
  void PutValues() {
    server_.WriteValues(values_.data(), static_cast<uint32_t>(values_.size()));
    valuesWritten_ = false;
  }

  DllLibrary& dll_;
  RecordedMessages messages_;
  msvc::MachineServer server_;
  std::vector<unsigned char> values_;
  bool valuesWritten_ = false;
  bool destroyed_ = false;
};

class DllLibrary final : public PluginLibrary, public WindowsModule {
 public:
  static std::unique_ptr<DllLibrary> Open(const std::string& path, std::string* error) {
    std::unique_ptr<DllLibrary> library(new DllLibrary());
    library->path_ = path;
    std::string reason;
    wire::LoadStatus status;
    {
      CallInProgress call("loading the DLL");
      loadingPath = &path;
      status = library->server_.Load(FullPath(path), &reason);
      loadingPath = nullptr;
    }
    if (status != wire::LoadStatus::Loaded) {
      *error = LoadFailureText(status, path, reason);
      return nullptr;
    }
    if (!library->TakeDescriptor(&library->server_.descriptor(), error)) return nullptr;
    return library;
  }

  bool GetInfoGivesSameDescriptor() override {
    CallInProgress call("GetInfo");
    return server_.GetInfoGivesSameDescriptor();
  }
  std::unique_ptr<HostedMachine> NewMachine(int32_t samplesPerTick) override {
    MachineBase* machine;
    {
      CallInProgress call("CreateMachine");
      machine = server_.CreateMachine();
    }
    if (machine == nullptr) return nullptr;
    return std::make_unique<DllMachine>(*this, machine, samplesPerTick);
  }
  void* module() const override { return server_.module(); }

  msvc::LibraryServer& server() { return server_; }
  // The host's view of the plug-in's one text buffer, shared by its machines: the 16 bytes at
  // the text that ParameterText returned last on any of them, as the bridge's host sees them.
  char* mirroredText() { return text_; }

 protected:
  void* FindExtension(ExtensionId id) override {
    return id == ExtensionId::WindowsModule ? static_cast<WindowsModule*>(this) : nullptr;
  }

 private:
  DllLibrary() {
    static bool installed = false;
    if (!installed) {
      installed = true;
      // No dialog for a missing DLL or a fault: the crash action reports it.
      SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
      SetUnhandledExceptionFilter(&OnUnhandledException);
    }
  }

  // A bare name or a relative path names a file from the current folder: LoadLibraryW would
  // search the system's folders for a bare name.
  static std::wstring FullPath(const std::string& path) {
    std::wstring wide = windows_text::Widened(path);
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return wide;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    full.resize(length);
    return full;
  }

  msvc::LibraryServer server_;
  char text_[ValueTextBytes + 1] = {};
};

DllMachine::DllMachine(DllLibrary& library, MachineBase* machine, int32_t samplesPerTick)
    : HostedMachine(library), dll_(library), server_(library.server(), machine, samplesPerTick, messages_) {
  // The host's copy of the value block starts as the machine's own.
  values_.resize(static_cast<std::size_t>(library.valueBlockSize()));
  if (server_.values() != nullptr && !values_.empty()) std::memcpy(values_.data(), server_.values(), values_.size());
}

const char* DllMachine::CallParameterText(int32_t parameterIndex, int32_t value) {
  SendWrittenValues();
  unsigned char shown[ValueTextBytes];
  bool anyShown = false;
  const bool returned = CallBalanced("ParameterText", [&](int* delta) {
    const bool given = server_.ParameterText(parameterIndex, value, shown, &anyShown, delta);
    // The text it wrote is kept even when the call is then found unbalanced.
    if (anyShown) std::memcpy(dll_.mirroredText(), shown, ValueTextBytes);
    return given;
  });
  return returned ? dll_.mirroredText() : nullptr;
}

}  // namespace

std::unique_ptr<PluginLibrary> OpenDllInProcess(const std::string& path, std::string* error) {
  return DllLibrary::Open(path, error);
}

void SetCrashAction(CrashAction action) { crashAction = action != nullptr ? action : &DefaultCrashAction; }

}  // namespace yorl::host

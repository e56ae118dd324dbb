#include "yorl-host/validation/windows_isolation.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <exception>

#include "yorl-host/common/failure.h"
#include "host/core/dll_in_process.h"
#include "yorl-host/validation/child_protocol.h"
#include "host/core/call_failure_text.h"
#include "host/windows_text/win32_error_text.h"
#include "host/windows_text/win32_text.h"

namespace yorl::validation {
namespace {

constexpr wchar_t requestVariable[] = L"YORL_ISOLATED_CHECK";
constexpr DWORD pipeBytes = 1u << 16;  // more than a check's findings: a child never waits to write
// How long a check's process may take to start and load its machine before the limit counts.
constexpr int64_t startingNs = 20'000'000'000;

[[noreturn]] void CannotRun(const std::string& why) { common::Fail("cannot run the checks: " + why); }

// The child's side: each finding written at once, so that a crash right after loses nothing.
class HandleSink : public FindingSink {
 public:
  explicit HandleSink(HANDLE pipe) : pipe_(pipe) {}
  void Send(const Finding& finding) override {
    const std::string line = FindingLine(finding);
    DWORD written = 0;
    WriteFile(pipe_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  HANDLE pipe_;
};

HandleSink* childSink = nullptr;
const CallRecord* childRecord = nullptr;

// A machine's crash in the child, sent as the forked check's host sends the bridge's report of
// one: with the call that was running.
void ReportCrashAndEnd(const std::string& line) {
  std::string call;
  if (childRecord != nullptr && childRecord->endedNs == 0 && childRecord->calls > 0) {
    call = "; the call: " + std::string(childRecord->call, strnlen(childRecord->call, sizeof childRecord->call));
  }
  if (childSink != nullptr) childSink->Send({FindingKind::Fail, line + call});
  TerminateProcess(GetCurrentProcess(), 0);
}

// This process's environment with `variable=value` set, as CreateProcessW takes it.
std::wstring EnvironmentWith(const std::wstring& variable, const std::wstring& value) {
  std::wstring block;
  const std::wstring prefix = variable + L"=";
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != 0; entry += std::wcslen(entry) + 1) {
      if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) != 0) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
  }
  block.append(prefix + value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

std::wstring ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) CannotRun("cannot find this program: " + windows_text::Win32ErrorText(GetLastError()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The arguments this program was started with, the program's name left out.
std::vector<std::wstring> OwnArguments() {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < __argc && __wargv != nullptr; ++i) arguments.emplace_back(__wargv[i]);
  return arguments;
}

// The call record that parent and child share, in memory of the system's paging file.
struct SharedRecord {
  HANDLE mapping = nullptr;
  CallRecord* record = nullptr;
};

SharedRecord MapRecord(HANDLE mapping) {
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallRecord));
  return {mapping, static_cast<CallRecord*>(view)};
}

class ChildCheck : public RunningCheck {
 public:
  ChildCheck(HANDLE process, HANDLE findings, SharedRecord shared, double seconds)
      : process_(process), findings_(findings), shared_(shared), seconds_(seconds), start_(MonotonicNanoseconds()) {}
  // A check never finished (the run failed before its turn) is ended, not left running.
  ~ChildCheck() override {
    UnmapViewOfFile(shared_.record);
    CloseHandle(shared_.mapping);
    if (process_ == nullptr) return;
    TerminateProcess(process_, 1);
    CloseHandle(process_);
    CloseHandle(findings_);
  }

  CheckOutcome Finish() override {
    const auto limitNs = static_cast<int64_t>(seconds_ * 1e9);
    std::string stream;
    bool hung = false;
    for (;;) {
      Drain(stream);
      // The limit is the machine's time, from when the child had loaded it: a process's start
      // under a loaded wine is not the machine's. Starting and loading have a limit of their own.
      const int64_t ready = std::atomic_ref<int64_t>(shared_.record->readyNs).load(std::memory_order_acquire);
      const int64_t deadline = ready != 0 ? ready + limitNs : start_ + startingNs + limitNs;
      const int64_t left = deadline - MonotonicNanoseconds();
      if (left <= 0) {
        hung = WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
        if (hung) TerminateProcess(process_, 1);
        break;
      }
      // Short waits, so that the pipe is read while the child writes.
      DWORD step = left < 20'000'000 ? static_cast<DWORD>((left + 999'999) / 1'000'000) : 20;
      if (WaitForSingleObject(process_, step) == WAIT_OBJECT_0) break;
    }
    WaitForSingleObject(process_, INFINITE);
    Drain(stream);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    CloseHandle(findings_);
    process_ = nullptr;

    CheckOutcome outcome;
    outcome.findings = ParseFindings(stream);
    const int64_t now = MonotonicNanoseconds();
    const std::string call = CallEndedIn(*shared_.record, now, false);
    if (hung) {
      outcome.ended = HungText(seconds_) + CallEndedIn(*shared_.record, now, true);
      // A hung check ran for the whole limit.
      char took[32];
      std::snprintf(took, sizeof took, "check %g s", seconds_);
      outcome.findings.push_back({FindingKind::Timing, took});
    } else if ((code & 0xc0000000u) == 0xc0000000u) {
      // An exception that ended the child before its filter could report it.
      outcome.ended = "the machine crashed (" + host::ExceptionName(code) + ")" + call;
    } else if (code != 0) {
      outcome.ended = "the machine ended the process with status " + std::to_string(code) + call;
    }
    return outcome;
  }

 private:
  // Whatever the child has written so far.
  void Drain(std::string& stream) {
    DWORD available = 0;
    while (PeekNamedPipe(findings_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(findings_, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
          got == 0) {
        return;
      }
      stream.append(buffer, got);
    }
  }

  HANDLE process_;
  HANDLE findings_;
  SharedRecord shared_;
  double seconds_;
  int64_t start_;
};

}  // namespace

std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // The program's name is read up to the next quote, without escapes; a path holds no quote.
  std::wstring line = L"\"" + program + L"\"";
  for (const std::wstring& argument : arguments) {
    line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is doubled, and the quote
    // escaped. The closing quote counts as one that follows.
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
  }
  return line;
}

WindowsIsolation::WindowsIsolation(double checkSeconds) : checkSeconds_(checkSeconds) {
  job_ = CreateJobObjectW(nullptr, nullptr);
  if (job_ != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
}

WindowsIsolation::~WindowsIsolation() {
  if (job_ != nullptr) CloseHandle(job_);
}

std::unique_ptr<RunningCheck> WindowsIsolation::Start(const Check& check, const Context&) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, pipeBytes)) CannotRun(windows_text::Win32ErrorText(GetLastError()));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // The call the child makes, for the parent to read however the child ends.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0, sizeof(CallRecord), nullptr);
  SharedRecord shared = mapping != nullptr ? MapRecord(mapping) : SharedRecord{};
  if (shared.record == nullptr) CannotRun("no shared memory for the call record: " + windows_text::Win32ErrorText(GetLastError()));
  new (shared.record) CallRecord{};

  // The child finds its end of the pipe, the call record and the check's name in its environment.
  std::wstring request = std::to_wstring(reinterpret_cast<uintptr_t>(writeEnd)) + L" " +
                         std::to_wstring(reinterpret_cast<uintptr_t>(mapping)) + L" " + windows_text::Widened(check.name);
  std::wstring environment = EnvironmentWith(requestVariable, request);
  const std::wstring program = ThisProgram();
  std::wstring commandLine = CommandLineOf(program, OwnArguments());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // Only the pipe's end of this check is inheritable while the child starts: the ends of the
  // checks started before are closed here, so each child's pipe ends when that child ends.
  BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), nullptr, &startup,
                                &child);
  DWORD error = GetLastError();
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    UnmapViewOfFile(shared.record);
    CloseHandle(mapping);
    CannotRun("cannot start " + windows_text::Narrowed(program) + ": " + windows_text::Win32ErrorText(error));
  }
  if (job_ != nullptr) AssignProcessToJobObject(job_, child.hProcess);
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  // The mapping stays inheritable only while a child starts: later children do not hold it.
  SetHandleInformation(mapping, HANDLE_FLAG_INHERIT, 0);
  return std::make_unique<ChildCheck>(child.hProcess, readEnd, shared, checkSeconds_);
}

bool IsIsolatedCheckChild() { return GetEnvironmentVariableW(requestVariable, nullptr, 0) > 0; }

void RunIsolatedCheck(const std::function<std::unique_ptr<host::PluginLibrary>()>& open, int32_t samplesPerTick,
                      uint64_t seed) {
  wchar_t value[1024] = {};
  DWORD length = GetEnvironmentVariableW(requestVariable, value, sizeof value / sizeof value[0]);
  std::wstring request(value, length < sizeof value / sizeof value[0] ? length : 0);
  std::size_t first = request.find(L' ');
  std::size_t second = first == std::wstring::npos ? first : request.find(L' ', first + 1);
  if (second == std::wstring::npos) CannotRun("the request of the parent process is malformed");
  auto handle = [&](std::size_t at) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(request.c_str() + at, nullptr, 10)));
  };
  const std::string name = windows_text::Narrowed(request.substr(second + 1));
  HandleSink sink(handle(0));
  childSink = &sink;
  CallRecord* record = MapRecord(handle(first + 1)).record;
  childRecord = record;
  host::SetCrashAction(&ReportCrashAndEnd);

  const Check* check = nullptr;
  for (const Check& c : Checks()) {
    if (name == c.name) check = &c;
  }
  if (check == nullptr) {
    sink.Send({FindingKind::Fail, "there is no check named " + name});
  } else {
    try {
      std::unique_ptr<host::PluginLibrary> library = open();
      std::atomic_ref<int64_t>(record->readyNs).store(MonotonicNanoseconds(), std::memory_order_release);
      Context context{*library, samplesPerTick, seed};
      RunCheck(*check, context, sink, record);
      // Ended here as a forked check ends: nothing of the machine runs after its check.
      TerminateProcess(GetCurrentProcess(), 0);
    } catch (const std::exception& error) {
      sink.Send({FindingKind::Fail, error.what()});
    }
  }
  TerminateProcess(GetCurrentProcess(), 0);
  std::abort();
}

}  // namespace yorl::validation

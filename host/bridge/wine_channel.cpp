#include "host/bridge/wine_channel.h"

#include <immintrin.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "host/windows_text/win32_error_text.h"
#include "host/windows_text/win32_text.h"

namespace yorl::bridge {
namespace {

using namespace yorl::wire;
using namespace yorl::windows_text;

// The bridge is a Windows program, but its channel is shared with a Linux process that waits on a
// futex. Windows has no call that wakes or waits on a Linux futex, and wine maps none onto one, so
// the bridge asks the kernel itself: on 32-bit x86 Linux, `int $0x80` with the call's number in eax
// (240 futex, 158 sched_yield) and its arguments in ebx, ecx, edx, esi. Wine runs the bridge as a
// Linux process, so the kernel takes the call as any other of that process.
// Where the futex fails, waiting falls back to sleeping in short steps.
constexpr int FutexWait = 0, FutexWake = 1;
// Shared by all serving threads: one thread's failed wait switches every later wait to sleeping.
std::atomic<bool> futexWorks{true};

// Call 240 is futex in the 32-bit Linux table. The kernel's result comes back raw, so an error is
// a negative number here, not -1 with errno. The zero in esi means a wait has no timeout.
long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value) {
  long result;
  __asm__ volatile("int $0x80"
                   : "=a"(result)
                   : "0"(240), "b"(word), "c"(operation), "d"(value), "S"(0)
                   : "memory");
  return result;
}

void GiveUpProcessor() {
  long result;
  __asm__ volatile("int $0x80" : "=a"(result) : "0"(158) : "memory");  // sched_yield
}

DWORD channelSlot = TLS_OUT_OF_INDEXES;  // the channel whose call this thread is making

// Runs on the thread that raised the exception. A thread that named no channel, such as the one
// watching the host, has a null slot and ends the process without a report.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  auto* channel = static_cast<WineChannel*>(TlsGetValue(channelSlot));
  if (channel != nullptr && channel->header != nullptr) {
    ChannelHeader* h = channel->header;
    h->status = StatusCrashed;
    h->arguments[0] = static_cast<int32_t>(exception->ExceptionRecord->ExceptionCode);
    h->arguments[1] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(exception->ExceptionRecord->ExceptionAddress));
    h->dataBytes = 0;
    // The reply has to go out before the process is terminated, or the host would see only an
    // ended bridge and no exception code.
    SendReply(*channel);
  }
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::wstring WindowsPath(const std::string& unixPath) {
  using Converter = WCHAR*(CDECL*)(const char*);
  // Looked up once; null where kernel32 lacks the export, and then the path is only widened.
  static auto convert = reinterpret_cast<Converter>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
  if (convert != nullptr) {
    if (WCHAR* converted = convert(unixPath.c_str())) {
      std::wstring path = converted;
      HeapFree(GetProcessHeap(), 0, converted);
      return path;
    }
  }
  return windows_text::Widened(unixPath);
}

std::string Narrowed(const wchar_t* text) { return windows_text::Narrowed(text); }

bool MapChannel(const std::string& unixPath, WineChannel& channel, std::string* error) {
  std::wstring path = WindowsPath(unixPath);
  // Sharing for deletion lets the name be deleted below while this handle is still open.
  channel.file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (channel.file == INVALID_HANDLE_VALUE) {
    *error = "cannot open the channel " + unixPath + ": " + Win32ErrorText(GetLastError());
    return false;
  }
  channel.mapping = CreateFileMappingW(channel.file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  void* view = channel.mapping != nullptr ? MapViewOfFile(channel.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  if (view == nullptr) {
    *error = "cannot map the channel " + unixPath + ": " + Win32ErrorText(GetLastError());
    return false;
  }
  channel.header = static_cast<ChannelHeader*>(view);
  if (channel.header->magic != ProtocolMagic) {
    *error = "the channel " + unixPath + " is not yorl-host's";
    return false;
  }
  // Starting from the reply rather than the request keeps a call that the host raised before this
  // point. With request 1 and reply 0, `seen` is 0 and TakeRequest takes call 1 at once.
  channel.seen = channel.header->reply.load();
  // Mapped, the file needs its name no more: marked for deletion, it goes when the bridge's last
  // handle closes, however the bridge ends (wine's server closes the handles of a killed process).
  // The host removes the name itself once the call that handed the file over has returned.
  DeleteFileW(path.c_str());
  return true;
}

void UnmapChannel(WineChannel& channel) {
  if (channel.header != nullptr) UnmapViewOfFile(channel.header);
  if (channel.mapping != nullptr) CloseHandle(channel.mapping);
  if (channel.file != INVALID_HANDLE_VALUE) CloseHandle(channel.file);
  // The reset leaves null and invalid handles, so that unmapping again does nothing.
  channel = WineChannel{};
}

void TakeRequest(WineChannel& channel) {
  ChannelHeader* h = channel.header;
  bool arrived = false;
  const int spins = channel.afterRun ? channel.runSpin.Budget() : SpinRounds;
  const int yields = channel.afterRun ? 0 : YieldRounds;
  int spun = 0;
  for (; spun < spins; ++spun) {
    arrived = h->request.load(std::memory_order_acquire) != channel.seen;
    if (arrived) break;
    _mm_pause();
  }
  if (channel.afterRun && arrived) channel.runSpin.Answered(spun);
  if (channel.afterRun && !arrived) channel.runSpin.Slept();
  for (int i = 0; i < yields && !arrived; ++i) {
    arrived = h->request.load(std::memory_order_acquire) != channel.seen;
    if (!arrived) GiveUpProcessor();
  }
  while (!arrived && h->request.load(std::memory_order_seq_cst) == channel.seen) {
    h->bridgeSleeping.store(1, std::memory_order_seq_cst);
    if (h->request.load(std::memory_order_seq_cst) == channel.seen) {
      if (futexWorks.load(std::memory_order_relaxed)) {
        long r = Futex(&h->request, FutexWait, channel.seen);
        if (r < 0 && r != -11 && r != -4) futexWorks = false;  // neither EAGAIN nor EINTR
      } else {
        Sleep(1);
      }
    }
    h->bridgeSleeping.store(0, std::memory_order_seq_cst);
  }
  channel.seen = h->request.load(std::memory_order_acquire);
}

void SendReply(WineChannel& channel) {
  ChannelHeader* h = channel.header;
  h->reply.store(channel.seen, std::memory_order_seq_cst);
  if (h->hostSleeping.load(std::memory_order_seq_cst) != 0) Futex(&h->reply, FutexWake, INT_MAX);
}

std::string RequestText(WineChannel& channel) {
  ChannelHeader* h = channel.header;
  return std::string(reinterpret_cast<const char*>(DataArea(h)), std::min(h->dataBytes, h->dataCapacity));
}

void ReplyText(WineChannel& channel, Status status, const std::string& text) {
  ChannelHeader* h = channel.header;
  // A text longer than the data area is cut at its capacity.
  uint32_t length = static_cast<uint32_t>(std::min<std::size_t>(text.size(), h->dataCapacity));
  std::memcpy(DataArea(h), text.data(), length);
  h->dataBytes = length;
  h->status = status;
}

void InstallCrashReporting() {
  // The slot must exist before the filter that reads it and before any thread calls
  // ReportCrashesOn.
  channelSlot = TlsAlloc();
  SetUnhandledExceptionFilter(&OnUnhandledException);
}

void ReportCrashesOn(WineChannel* channel) { TlsSetValue(channelSlot, channel); }

}  // namespace yorl::bridge

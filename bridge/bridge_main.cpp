// yorl-bridge.exe CHANNEL: loads a machine DLL for yorl-host and makes the host's calls on it.
//
// Runs under wine. CHANNEL is the Unix path of the library's channel file (bridge/protocol.h).
// Every entry of a machine's operation table is called through the MSVC-ABI caller, which
// measures the stack around the call; a call that leaves it unbalanced is reported with its
// result. An exception that the plug-in does not handle itself is reported on the channel of the
// call that raised it, and the bridge ends.
#include <windows.h>

#include <immintrin.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/msvc_caller.h"
#include "bridge/protocol.h"
#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "frame/machine_descriptor.h"
#include "host/allocation_probe.h"

namespace {

using namespace yorl;
using namespace yorl::bridge;

// The Linux futex, called directly: wine leaves 32-bit system calls to the kernel. Where that
// fails, waiting falls back to sleeping in short steps.
constexpr int FutexWait = 0, FutexWake = 1;
// Shared by every serving thread: once one futex wait is refused, all of them sleep in steps from
// then on.
std::atomic<bool> futexWorks{true};

// A raw 32-bit system call: number in eax, arguments in ebx, ecx, edx and esi. The zero in esi is
// a null timeout, so a wait has no time limit. Failure comes back as a negative error number in
// the result, not through errno. Neither operation carries the private flag, so a word in shared
// memory works between two processes.
long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value) {
  long result;
  __asm__ volatile("int $0x80"
                   : "=a"(result)
                   : "0"(240), "b"(word), "c"(operation), "d"(value), "S"(0)
                   : "memory");
  return result;
}

// One mapped channel file and the handles behind it. It is copied as a plain value and has no
// destructor, so exactly one copy may be given to UnmapChannel.
struct Channel {
  ChannelHeader* header = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  uint32_t seen = 0;  // the last request served
};

DWORD channelSlot = TLS_OUT_OF_INDEXES;  // the channel whose call this thread is making

void GiveUpProcessor() {
  long result;
  __asm__ volatile("int $0x80" : "=a"(result) : "0"(158) : "memory");  // sched_yield
}

// Waits in three stages of falling cost: spinning for the shortest reply times, yielding, then
// sleeping in the kernel. Any request number other than `seen` counts as new, so the counter may
// wrap. It does not update `seen`; the caller loads the number itself once this returns.
void WaitForRequest(Channel& channel) {
  ChannelHeader* h = channel.header;
  for (int i = 0; i < SpinRounds; ++i) {
    if (h->request.load(std::memory_order_acquire) != channel.seen) return;
    _mm_pause();
  }
  for (int i = 0; i < YieldRounds; ++i) {
    if (h->request.load(std::memory_order_acquire) != channel.seen) return;
    GiveUpProcessor();
  }
  // A loop, because a wait can end without a new request: by a signal, by a stray wake, or after
  // the one-millisecond sleep.
  while (h->request.load(std::memory_order_seq_cst) == channel.seen) {
    // The flag goes up before the request is read again. A host that stores its request and then
    // reads the flag is thus either noticed here or sees that it must wake the bridge. Both steps
    // need sequential consistency; with weaker orders the load could overtake the store and the
    // wake be lost.
    h->bridgeSleeping.store(1, std::memory_order_seq_cst);
    if (h->request.load(std::memory_order_seq_cst) == channel.seen) {
      if (futexWorks.load(std::memory_order_relaxed)) {
        // The kernel compares the word with `seen` once more before it sleeps, so a request
        // arriving after the check above makes this return at once with EAGAIN.
        long r = Futex(&h->request, FutexWait, channel.seen);
        if (r < 0 && r != -11 && r != -4) futexWorks = false;  // neither EAGAIN nor EINTR
      } else {
        Sleep(1);
      }
    }
    h->bridgeSleeping.store(0, std::memory_order_seq_cst);
  }
}

// Hands the channel back to the host. Status, result, data and messages must all be written before
// this, since the host may read them, and post its next request, as soon as the reply number
// equals the request number.
void SendReply(Channel& channel) {
  ChannelHeader* h = channel.header;
  h->reply.store(channel.seen, std::memory_order_seq_cst);
  // Read only after the reply is stored, the counterpart of the order in WaitForRequest; the
  // system call is spared while the host is still spinning.
  if (h->hostSleeping.load(std::memory_order_seq_cst) != 0) Futex(&h->reply, FutexWake, INT_MAX);
}

std::wstring Widened(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
  // The converted length counts the terminating zero, which is cut off here. After a failed
  // conversion the single zero character leaves an empty string.
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

// A Unix path as wine names it, through wine's own converter where there is one.
std::wstring WindowsPath(const std::string& unixPath) {
  using Converter = WCHAR*(CDECL*)(const char*);
  // Looked up once for the process; null where kernel32 has no such function, and then the path is
  // only widened and used as it is.
  static auto convert = reinterpret_cast<Converter>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
  if (convert != nullptr) {
    if (WCHAR* converted = convert(unixPath.c_str())) {
      std::wstring path = converted;
      // The converter's result lives on the process heap and belongs to the caller, so it is
      // released once copied.
      HeapFree(GetProcessHeap(), 0, converted);
      return path;
    }
  }
  return Widened(unixPath);
}

std::string ErrorText(DWORD code) {
  char text[256] = {};
  // Without IGNORE_INSERTS a message holding placeholders such as %1 would look for arguments that
  // are not passed. If no text is found the buffer stays empty and the number is shown instead:
  // code 2 would give "error 2".
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                 nullptr);
  std::string result = text;
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) result.pop_back();
  return result.empty() ? "error " + std::to_string(code) : result;
}

bool MapChannel(const std::string& unixPath, Channel& channel, std::string* error) {
  std::wstring path = WindowsPath(unixPath);
  channel.file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (channel.file == INVALID_HANDLE_VALUE) {
    *error = "cannot open the channel " + unixPath + ": " + ErrorText(GetLastError());
    return false;
  }
  // Zero for both size words maps the file at its present length, so the host must have given it
  // its full size before the bridge opens it.
  channel.mapping = CreateFileMappingW(channel.file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  void* view = channel.mapping != nullptr ? MapViewOfFile(channel.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  if (view == nullptr) {
    *error = "cannot map the channel " + unixPath + ": " + ErrorText(GetLastError());
    return false;
  }
  channel.header = static_cast<ChannelHeader*>(view);
  // Checked before any other field is relied on, so that a wrong file is refused instead of being
  // served.
  if (channel.header->magic != ProtocolMagic) {
    *error = "the channel " + unixPath + " is not yorl-host's";
    return false;
  }
  // Starting from the last reply, not the last request, means that a request posted before the
  // bridge had mapped the channel still differs from `seen` and is served.
  channel.seen = channel.header->reply.load();
  return true;
}

// Resetting the structure at the end makes a second call on the same object do nothing.
void UnmapChannel(Channel& channel) {
  if (channel.header != nullptr) UnmapViewOfFile(channel.header);
  if (channel.mapping != nullptr) CloseHandle(channel.mapping);
  if (channel.file != INVALID_HANDLE_VALUE) CloseHandle(channel.file);
  channel = Channel{};
}

// Replaces whatever the data area held. The text is cut at the area's capacity and has no
// terminating zero; `dataBytes` alone gives its length.
void ReplyText(Channel& channel, Status status, const std::string& text) {
  ChannelHeader* h = channel.header;
  uint32_t length = static_cast<uint32_t>(std::min<std::size_t>(text.size(), h->dataCapacity));
  std::memcpy(DataArea(h), text.data(), length);
  h->dataBytes = length;
  h->status = status;
}

// Returns a copy, which callers need because their reply overwrites the same data area. The length
// is limited to the capacity, whatever the header says.
std::string RequestText(Channel& channel) {
  ChannelHeader* h = channel.header;
  return std::string(reinterpret_cast<const char*>(DataArea(h)), std::min(h->dataBytes, h->dataCapacity));
}

// Reports an exception that nobody handled on the channel of the call that raised it, then ends.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  // Each serving thread stores its own channel in this slot, which is how the filter finds the
  // call that failed. A thread that stored none, such as the one watching the host, gives null,
  // and the process ends without a report.
  auto* channel = static_cast<Channel*>(TlsGetValue(channelSlot));
  if (channel != nullptr && channel->header != nullptr) {
    ChannelHeader* h = channel->header;
    h->status = StatusCrashed;
    h->arguments[0] = static_cast<int32_t>(exception->ExceptionRecord->ExceptionCode);
    h->arguments[1] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(exception->ExceptionRecord->ExceptionAddress));
    h->dataBytes = 0;
    SendReply(*channel);
  }
  // Ends every thread at once, so a crash in one machine also takes down the others served by this
  // process.
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The end of the host's standard input: the host is gone, so the bridge goes too.
DWORD WINAPI WatchHost(void*) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD got = 0;
  // What arrives is thrown away; only the end of the stream, or a failed read, matters.
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

// The plug-in as loaded.
HMODULE module = nullptr;
GetInfoFunction getInfo = nullptr;
CreateMachineFunction createMachine = nullptr;
// Kept so that a later GetInfo call can be compared with it by address.
const MachineDescriptor* firstDescriptor = nullptr;
// The text that ParameterText returned last on any machine of the plug-in: the host's copy of
// it follows every call, as a host in the plug-in's process would see valueText change.
std::atomic<const char*> lastText{nullptr};

// Appends to a list of 32-bit words, the form in which a descriptor crosses to the host, which
// cannot follow the bridge's pointers.
class Writer {
 public:
  explicit Writer(std::vector<uint32_t>& words) : words_(words) {}
  void Word(uint32_t w) { words_.push_back(w); }
  void Pointer(const void* p) { Word(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }
  // A text becomes a kind (0 null, 1 whole, 2 cut at TextLimit), its length in bytes, and its
  // bytes padded with zeros to whole words. "Pass" takes 1 + 1 + 1 words; a text of five bytes
  // takes 1 + 1 + 2, as (5 + 3) / 4 is 2.
  void Text(const char* text) {
    if (text == nullptr) {
      Word(0);
      Word(0);
      return;
    }
    uint32_t length = 0;
    while (length < TextLimit && text[length] != 0) ++length;
    Word(length < TextLimit ? 1 : 2);
    Word(length);
    std::size_t start = words_.size();
    words_.resize(start + (length + 3) / 4, 0);
    std::memcpy(words_.data() + start, text, length);
  }

 private:
  std::vector<uint32_t>& words_;
};

// Writes the descriptor's address, its raw words, its four texts, then the parameters. The order
// is the format: whoever reads it must take the words in the same sequence.
void WriteDescriptor(const MachineDescriptor& d, std::vector<uint32_t>& words) {
  Writer w(words);
  w.Pointer(&d);
  const auto* fields = reinterpret_cast<const uint32_t*>(&d);
  // The fields are copied unread, pointers included, so the host sees the values exactly as the
  // plug-in gave them, even a parameter count that is refused below.
  for (int i = 0; i < 14; ++i) w.Word(fields[i]);
  w.Text(d.name);
  w.Text(d.shortName);
  w.Text(d.author);
  w.Text(d.commands);
  // A count that is out of range, or one without a list, must not be followed into memory. Such a
  // descriptor is sent with a list of no parameters.
  bool listUsable = d.parameterCount >= 0 && d.parameterCount <= MaximumParameters &&
                    (d.parameterCount == 0 || d.parameters != nullptr);
  int count = listUsable ? d.parameterCount : 0;
  w.Word(static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    const ParameterDescriptor* p = d.parameters[i];
    // A null entry is sent as a lone 0 and keeps its place, so the following parameters keep their
    // indices.
    w.Word(p != nullptr ? 1 : 0);
    if (p == nullptr) continue;
    const auto* pf = reinterpret_cast<const uint32_t*>(p);
    for (int k = 0; k < 8; ++k) w.Word(pf[k]);
    w.Text(p->name);
    w.Text(p->description);
  }
}

// Loading: the reply's data starts with a word saying how it went (0 loaded, 1 not loaded,
// 2 no GetInfo, 3 no CreateMachine, 4 GetInfo gave null); then the reason, or the descriptor.
void Load(Channel& channel) {
  // Taken before anything else, since the reply is built in the same data area.
  std::string path = RequestText(channel);
  std::vector<uint32_t> words;
  std::string reason;
  module = LoadLibraryW(WindowsPath(path).c_str());
  if (module == nullptr) {
    words.push_back(1);
    reason = ErrorText(GetLastError());
  } else {
    getInfo = reinterpret_cast<GetInfoFunction>(reinterpret_cast<void*>(GetProcAddress(module, "GetInfo")));
    createMachine =
        reinterpret_cast<CreateMachineFunction>(reinterpret_cast<void*>(GetProcAddress(module, "CreateMachine")));
    if (getInfo == nullptr) {
      words.push_back(2);
    } else if (createMachine == nullptr) {
      words.push_back(3);
    } else if ((firstDescriptor = getInfo()) == nullptr) {
      words.push_back(4);
    } else {
      words.push_back(0);
      WriteDescriptor(*firstDescriptor, words);
    }
  }
  ChannelHeader* h = channel.header;
  std::size_t bytes = words.size() * 4;
  // A descriptor is sent whole or not at all, as one cut short could not be read back word by
  // word.
  if (bytes + reason.size() > h->dataCapacity) {
    ReplyText(channel, StatusFailed, "the descriptor is larger than the bridge carries");
    return;
  }
  std::memcpy(DataArea(h), words.data(), bytes);
  std::memcpy(DataArea(h) + bytes, reason.data(), reason.size());
  h->dataBytes = static_cast<uint32_t>(bytes + reason.size());
  h->status = StatusOk;
}

// The host's services as each machine of the bridge sees them: every text shown goes to the
// message area of the machine's channel, for the reply to the call during which it was shown.
struct BridgeServices : HostServices {
  Channel* channel = nullptr;
};

// Texts are laid one after another, each with its terminating zero, and null is shown as an empty
// text. With 10 bytes of room a text of 12 keeps 9 characters and a zero; the area is then full,
// and further texts in the same call are dropped without being counted.
void YORL_THISCALL ShowMessage(HostServices* self, const char* text) {
  ChannelHeader* h = static_cast<BridgeServices*>(self)->channel->header;
  if (text == nullptr) text = "";
  std::size_t length = strlen(text);
  std::size_t room = MessageAreaSize - h->messageBytes;
  if (room == 0) return;
  length = std::min(length, room - 1);
  std::memcpy(MessageArea(h) + h->messageBytes, text, length);
  MessageArea(h)[h->messageBytes + length] = 0;
  h->messageBytes += static_cast<uint32_t>(length + 1);
  ++h->messageCount;
}

constexpr HostServicesOperations bridgeServicesOperations = {nullptr, nullptr, &ShowMessage};

// Everything one machine needs while it is served. The machine holds pointers to `timing` and
// `services`, and `services` points to `channel`, so the object must stay at its address until the
// machine has been deleted.
struct Machine {
  Channel channel;
  MachineBase* machine = nullptr;
  HostTiming timing{};
  BridgeServices services;
};

// Copies as many bytes as `dataBytes` says, so callers put the request's size back there first.
void WriteValueBlock(Machine& m) {
  ChannelHeader* h = m.channel.header;
  if (m.machine->values != nullptr && h->dataBytes > 0) std::memcpy(m.machine->values, DataArea(h), h->dataBytes);
}

// Serves one machine's channel until the machine is destroyed.
DWORD WINAPI ServeMachine(void* context) {
  auto* m = static_cast<Machine*>(context);
  TlsSetValue(channelSlot, &m->channel);
  void* self = m->machine;
  for (;;) {
    WaitForRequest(m->channel);
    ChannelHeader* h = m->channel.header;
    m->channel.seen = h->request.load(std::memory_order_acquire);
    int delta = 0;
    h->status = StatusOk;
    h->result = 0;
    h->messageCount = 0;
    h->messageBytes = 0;
    // The request's size is set aside and the field cleared, so that an operation replies with
    // data only when it sets the size itself.
    uint32_t dataIn = h->dataBytes;
    h->dataBytes = 0;
    const int32_t* a = h->arguments;
    bool destroyed = false;
    switch (h->operation) {
      case OperationInitialize:
        MsvcInitialize(self, static_cast<unsigned>(a[0]), &delta);
        break;
      case OperationSetValueBlock:
        h->dataBytes = dataIn;
        WriteValueBlock(*m);
        h->dataBytes = 0;
        break;
      // Values and call travel in one request: the block is filled first because ApplyParameters
      // reads it.
      case OperationApplyParameters:
        h->dataBytes = dataIn;
        WriteValueBlock(*m);
        h->dataBytes = 0;
        MsvcApplyParameters(self, &delta);
        break;
      case OperationProcessBlock: {
        // The machine works on the samples in place in shared memory. The reply gives back the
        // same number of bytes even when the result is 0, so the host must look at the result to
        // know whether they are output.
        auto* samples = reinterpret_cast<float*>(DataArea(h));
        h->result = MsvcProcessBlock(self, samples, a[0], a[1], &delta) != 0 ? 1 : 0;
        h->dataBytes = dataIn;
        break;
      }
      case OperationRunCommand:
        MsvcRunCommand(self, a[0], &delta);
        break;
      case OperationParameterText: {
        const char* text = MsvcParameterText(self, a[0], a[1], &delta);
        // A null return leaves the earlier text in place, and that text is still copied below,
        // though the result is 0. It may have come from another machine of the plug-in.
        if (text != nullptr) lastText = text;
        h->result = text != nullptr ? 1 : 0;
        if (const char* shown = lastText.load()) {
          // Up to its terminating zero only: a shorter text may end where readable memory ends.
          unsigned char* copy = DataArea(h);
          // A text of ValueTextBytes or more fills the copy with no terminating zero; a shorter
          // one is padded with zeros, so nothing of the request or an earlier reply remains.
          uint32_t n = 0;
          while (n < ValueTextBytes && (copy[n] = static_cast<unsigned char>(shown[n])) != 0) ++n;
          if (n < ValueTextBytes) std::memset(copy + n, 0, ValueTextBytes - n);
          h->dataBytes = ValueTextBytes;
        }
        break;
      }
      case OperationHostHook: {
        unsigned arguments[4] = {static_cast<unsigned>(a[1]), static_cast<unsigned>(a[2]),
                                 static_cast<unsigned>(a[3]), static_cast<unsigned>(a[4])};
        h->result = MsvcCallHostHook(self, a[0], arguments, &delta);
        break;
      }
      case OperationSetSamplesPerTick:
        // No call is made: the machine reads the new value through its `timing` pointer the next
        // time it looks.
        m->timing.samplesPerTick = a[0];
        break;
      case OperationDestroy:
        MsvcDelete(self, &delta);
        destroyed = true;
        break;
      default:
        ReplyText(m->channel, StatusFailed, "unknown operation " + std::to_string(h->operation));
    }
    // Takes the place of any other status, while the result and data of the call stay in the
    // reply.
    if (delta != 0) {
      h->status = StatusUnbalanced;
      h->stackDelta = delta;
    }
    if (destroyed) {
      // The slot points into `m`, so it is cleared before `m` is freed.
      TlsSetValue(channelSlot, nullptr);
      // The channel is copied out because the reply must go out after the machine's storage is
      // gone: when the host hears of the destruction, it is complete. Only this copy unmaps the
      // view.
      Channel channel = m->channel;
      delete m;
      SendReply(channel);
      UnmapChannel(channel);
      return 0;
    }
    SendReply(m->channel);
  }
}

// Creates a machine on the library's thread and gives it a channel and a thread of its own; the
// request's text is the path of that channel.
void CreateOne(Channel& library) {
  ChannelHeader* h = library.header;
  std::string path = RequestText(library);
  int32_t samplesPerTick = h->arguments[0];
  // Runs before `timing` and `services` are set, so a machine cannot use either while it is being
  // constructed.
  MachineBase* machine = createMachine();
  h->result = 0;
  h->dataBytes = 0;
  // The status stays OK with result 0, which lets the host tell a plug-in that returned null from
  // a failure of the bridge.
  if (machine == nullptr) return;
  auto* m = new Machine();
  m->machine = machine;
  std::string error;
  if (!MapChannel(path, m->channel, &error)) {
    ReplyText(library, StatusFailed, error);
    return;
  }
  m->timing.samplesPerTick = samplesPerTick;
  m->services.operations = &bridgeServicesOperations;
  m->services.channel = &m->channel;
  machine->timing = &m->timing;
  machine->services = &m->services;
  // The host's copy of the value block starts as the machine's own.
  uint32_t valueBytes = std::min<uint32_t>(static_cast<uint32_t>(std::max(h->arguments[1], 0)), h->dataCapacity);
  if (machine->values == nullptr) valueBytes = 0;
  if (valueBytes > 0) std::memcpy(DataArea(h), machine->values, valueBytes);
  h->dataBytes = valueBytes;
  // Started last, when the machine's pointers are all in place. From here on the new thread owns
  // `m` and may free it, so nothing below touches it.
  HANDLE thread = CreateThread(nullptr, 0, &ServeMachine, m, 0, nullptr);
  if (thread == nullptr) {
    ReplyText(library, StatusFailed, "cannot start a thread for the machine: " + ErrorText(GetLastError()));
    return;
  }
  CloseHandle(thread);
  h->result = 1;
}

// Serves requests that concern the plug-in as a whole, one at a time on the main thread. It does
// not return; the process ends from inside the loop.
void ServeLibrary(Channel& channel) {
  TlsSetValue(channelSlot, &channel);
  for (;;) {
    WaitForRequest(channel);
    ChannelHeader* h = channel.header;
    channel.seen = h->request.load(std::memory_order_acquire);
    h->status = StatusOk;
    h->result = 0;
    h->messageCount = 0;
    h->messageBytes = 0;
    uint32_t operation = h->operation;
    // Loading and creating read their path from the data area and need its size; the other
    // operations start with an empty reply.
    if (operation != OperationLoad && operation != OperationCreateMachine) h->dataBytes = 0;
    bool quit = false;
    std::string error;
    switch (operation) {
      case OperationLoad:
        Load(channel);
        break;
      case OperationGetInfoAgain:
        // Needs an earlier successful load. The result is 1 only when the plug-in returns the same
        // address as the first time.
        h->result = getInfo() == firstDescriptor ? 1 : 0;
        break;
      case OperationCreateMachine:
        CreateOne(channel);
        break;
      case OperationAttachProbe:
        if (host::allocation_probe::AttachToModule(module, "the DLL", &error)) {
          h->result = 1;
        } else {
          // A probe that cannot be attached is not a failed request: the status is OK, the result
          // stays 0 and the data says why.
          ReplyText(channel, StatusOk, error);
        }
        break;
      case OperationArmProbe:
        host::allocation_probe::Arm(h->arguments[0]);
        break;
      case OperationDisarmProbe: {
        host::allocation_probe::Counts counts = host::allocation_probe::Disarm();
        // The counts go back in the request's own argument words.
        h->arguments[0] = static_cast<int32_t>(counts.allocations);
        h->arguments[1] = static_cast<int32_t>(counts.releases);
        break;
      }
      case OperationQuit:
        quit = true;
        break;
      default:
        ReplyText(channel, StatusFailed, "unknown operation " + std::to_string(operation));
    }
    SendReply(channel);
    // Only after the reply, or the host would wait for an answer that never comes. Machine threads
    // still running end with the process.
    if (quit) TerminateProcess(GetCurrentProcess(), 0);
  }
}

std::string Narrowed(const wchar_t* text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(length > 0 ? length : 1, '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(strlen(narrow.c_str()));
  return narrow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: yorl-bridge.exe CHANNEL (started by yorl-host)\n", stderr);
    return 2;
  }
  // No dialog for a missing DLL or a fault: the host hears of it on the channel.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // The slot must exist before the exception filter and the serving threads use it.
  channelSlot = TlsAlloc();
  SetUnhandledExceptionFilter(&OnUnhandledException);
  Channel library;
  std::string error;
  // Until the channel is mapped there is no way to answer the host, so this failure alone goes to
  // standard error and the exit code.
  if (!MapChannel(Narrowed(argv[1]), library, &error)) {
    fprintf(stderr, "yorl-bridge: %s\n", error.c_str());
    return 1;
  }
  HANDLE watcher = CreateThread(nullptr, 0, &WatchHost, nullptr, 0, nullptr);
  // Closing the handle does not stop the thread. If it could not be started, the bridge still
  // serves, only without noticing the host's end.
  if (watcher != nullptr) CloseHandle(watcher);
  ServeLibrary(library);
  return 0;
}

// yorl-bridge.exe CHANNEL: loads a machine DLL for yorl-host and makes the host's calls on it.
//
// Runs under wine. CHANNEL is the Unix path of the library's channel file (wire/channel_layout.h).
// Each request on a channel becomes one call on the machine server (bridge/machine_server.h),
// and its results the reply. A call that leaves the stack unbalanced is reported with its
// result; an exception that the plug-in does not handle itself is reported on the channel of the
// call that raised it, and the bridge ends.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/msvc/machine_server.h"
#include "host/bridge/wine_channel.h"
#include "host/probes/in_process/allocation.h"
#include "host/probes/in_process/calls.h"
#include "host/probes/in_process/float_status.h"
#include "host/wire/channel_layout.h"
#include "host/wire/descriptor_codec.h"
#include "host/windows_text/win32_error_text.h"

namespace {

using namespace yorl;
using namespace yorl::bridge;
using namespace yorl::msvc;
using namespace yorl::wire;
using namespace yorl::windows_text;

LibraryServer library;

// Every text a machine shows goes to the message area of its channel, for the reply to the call
// during which it was shown.
class ChannelMessages final : public MessageSink {
 public:
  explicit ChannelMessages(WineChannel& channel) : channel_(channel) {}
  void Show(const char* text) override {
    ChannelHeader* h = channel_.header;
    std::size_t length = strlen(text);
    std::size_t room = MessageAreaSize - h->messageBytes;
    if (room == 0) return;
    length = std::min(length, room - 1);
    std::memcpy(MessageArea(h) + h->messageBytes, text, length);
    MessageArea(h)[h->messageBytes + length] = 0;
    h->messageBytes += static_cast<uint32_t>(length + 1);
    ++h->messageCount;
  }

 private:
  WineChannel& channel_;
};

struct ServedMachine {
  ServedMachine(MachineBase* machine, int32_t samplesPerTick)
      : messages(channel), server(library, machine, samplesPerTick, messages) {}
  WineChannel channel;
  ChannelMessages messages;
  MachineServer server;
  uint32_t valueBytes = 0;  // of the machine's value block
};

// A run of ticks (wire/channel_layout.h), from the call the host names to the end of the run or
// the first call that showed a message or unbalanced the stack. The run's parts are checked
// against the data the host sent before any call is made.
void PlayTicks(ServedMachine& served, uint32_t dataIn, int* delta) {
  WineChannel& channel = served.channel;
  ChannelHeader* h = channel.header;
  const int32_t* a = h->arguments;
  if (a[0] < 1 || a[1] < 0 || a[2] < 1 || static_cast<uint32_t>(a[3]) != served.valueBytes) {
    ReplyText(channel, StatusFailed, "a run of ticks that does not fit the machine");
    return;
  }
  const uint64_t ticks = static_cast<uint32_t>(a[0]);
  const uint64_t blocks = static_cast<uint32_t>(a[2]);
  const uint64_t samplesAt = TickSamplesOffset(ticks, blocks, served.valueBytes);
  unsigned char* data = DataArea(h);
  // The host's records, read once: the machine may write anywhere in this process.
  std::vector<TickRecord> records;
  bool fits = samplesAt <= dataIn;
  uint64_t samples = 0;
  if (fits) records.assign(reinterpret_cast<TickRecord*>(data), reinterpret_cast<TickRecord*>(data) + ticks);
  for (const TickRecord& record : records) {
    fits = fits && record.count >= 0 && record.count <= static_cast<int32_t>(MaximumBlockSamples) &&
           record.values < blocks;
    samples += static_cast<uint32_t>(record.count);
  }
  if (!fits || samplesAt + samples * sizeof(float) > dataIn) {
    ReplyText(channel, StatusFailed, "a run of ticks larger than its data");
    return;
  }
  h->dataBytes = dataIn;
  auto* written = reinterpret_cast<TickRecord*>(data);
  float* played = reinterpret_cast<float*>(data + samplesAt);
  const unsigned char* values = data + TickValuesOffset(ticks);
  const uint32_t calls = static_cast<uint32_t>(2 * ticks);
  uint32_t call = static_cast<uint32_t>(a[1]);
  // The first sample of the tick of the first call to make.
  uint64_t at = 0;
  for (uint32_t i = 0; i < call / 2 && i < ticks; ++i) at += static_cast<uint32_t>(records[i].count);
  h->callsDone.store(call);
  while (call < calls) {
    const TickRecord& record = records[call / 2];
    if (call % 2 == 0) {
      served.server.WriteValues(values + record.values * served.valueBytes, served.valueBytes);
      served.server.ApplyParameters(delta);
    } else {
      written[call / 2].written = served.server.ProcessBlock(played + at, record.count, record.mode, delta) ? 1 : 0;
      at += static_cast<uint32_t>(record.count);
    }
    h->callsDone.store(++call, std::memory_order_release);
    if (*delta != 0 || h->messageCount != 0) break;
  }
  h->result = call;
}

// The reply's data: a LoadStatus word, then the reason or the descriptor.
void Load(WineChannel& channel) {
  std::string reason;
  LoadStatus status = library.Load(WindowsPath(RequestText(channel)), &reason);
  std::vector<uint32_t> words{static_cast<uint32_t>(status)};
  if (status == LoadStatus::Loaded) Encode(library.descriptor(), words);
  ChannelHeader* h = channel.header;
  std::size_t bytes = words.size() * 4;
  if (bytes + reason.size() > h->dataCapacity) {
    ReplyText(channel, StatusFailed, "the descriptor is larger than the bridge carries");
    return;
  }
  std::memcpy(DataArea(h), words.data(), bytes);
  std::memcpy(DataArea(h) + bytes, reason.data(), reason.size());
  h->dataBytes = static_cast<uint32_t>(bytes + reason.size());
  h->status = StatusOk;
}

// Serves one machine's channel until the machine is destroyed.
DWORD WINAPI ServeMachine(void* context) {
  auto* served = static_cast<ServedMachine*>(context);
  WineChannel& channel = served->channel;
  MachineServer& server = served->server;
  ReportCrashesOn(&channel);
  for (;;) {
    TakeRequest(channel);
    ChannelHeader* h = channel.header;
    int delta = 0;
    h->status = StatusOk;
    h->result = 0;
    h->messageCount = 0;
    h->messageBytes = 0;
    const uint32_t dataIn = std::min(h->dataBytes, h->dataCapacity);
    h->dataBytes = 0;
    const int32_t* a = h->arguments;
    bool destroyed = false;
    // Around the machine's call: what it did to the floating-point status.
    const probes::in_process::float_status::Watch watch;
    switch (h->operation) {
      case OperationInitialize:
        server.Initialize(static_cast<uint32_t>(a[0]), &delta);
        break;
      case OperationSetValueBlock:
        server.WriteValues(DataArea(h), dataIn);
        break;
      case OperationApplyParameters:
        server.WriteValues(DataArea(h), dataIn);
        server.ApplyParameters(&delta);
        break;
      case OperationProcessBlock:
        h->result = server.ProcessBlock(reinterpret_cast<float*>(DataArea(h)), a[0], a[1], &delta) ? 1 : 0;
        h->dataBytes = dataIn;
        break;
      case OperationRunCommand:
        server.RunCommand(a[0], &delta);
        break;
      case OperationParameterText: {
        unsigned char shown[ValueTextBytes];
        bool anyShown = false;
        h->result = server.ParameterText(a[0], a[1], shown, &anyShown, &delta) ? 1 : 0;
        if (anyShown) {
          std::memcpy(DataArea(h), shown, ValueTextBytes);
          h->dataBytes = ValueTextBytes;
        }
        break;
      }
      case OperationHostHook: {
        const uint32_t arguments[4] = {static_cast<uint32_t>(a[1]), static_cast<uint32_t>(a[2]),
                                       static_cast<uint32_t>(a[3]), static_cast<uint32_t>(a[4])};
        h->result = server.CallHostHook(a[0], arguments, &delta);
        break;
      }
      case OperationSetSamplesPerTick:
        server.SetSamplesPerTick(a[0]);
        break;
      case OperationPlayTicks:
        PlayTicks(*served, dataIn, &delta);
        break;
      case OperationDestroy:
        server.Destroy(&delta);
        destroyed = true;
        break;
      default:
        ReplyText(channel, StatusFailed, "unknown operation " + std::to_string(h->operation));
    }
    const probes::in_process::float_status::Observation seen = watch.End();
    h->floatStatus[0] = seen.flags;
    h->floatStatus[1] = seen.mxcsrBefore;
    h->floatStatus[2] = seen.mxcsrAfter;
    h->floatStatus[3] = seen.x87ControlBefore;
    h->floatStatus[4] = seen.x87ControlAfter;
    if (delta != 0) {
      h->status = StatusUnbalanced;
      h->stackDelta = delta;
    }
    if (destroyed) {
      ReportCrashesOn(nullptr);
      WineChannel last = channel;
      delete served;
      SendReply(last);
      UnmapChannel(last);
      return 0;
    }
    channel.afterRun = h->operation == OperationPlayTicks;
    SendReply(channel);
  }
}

void CreateOne(WineChannel& libraryChannel) {
  ChannelHeader* h = libraryChannel.header;
  std::string path = RequestText(libraryChannel);
  int32_t samplesPerTick = h->arguments[0];
  MachineBase* machine = library.CreateMachine();
  h->result = 0;
  h->dataBytes = 0;
  if (machine == nullptr) return;
  auto* served = new ServedMachine(machine, samplesPerTick);
  std::string error;
  if (!MapChannel(path, served->channel, &error)) {
    ReplyText(libraryChannel, StatusFailed, error);
    return;
  }
  // The host's copy of the value block starts as the machine's own.
  uint32_t valueBytes = std::min<uint32_t>(static_cast<uint32_t>(std::max(h->arguments[1], 0)), h->dataCapacity);
  if (served->server.values() == nullptr) valueBytes = 0;
  if (valueBytes > 0) std::memcpy(DataArea(h), served->server.values(), valueBytes);
  served->valueBytes = valueBytes;
  h->dataBytes = valueBytes;
  HANDLE thread = CreateThread(nullptr, 0, &ServeMachine, served, 0, nullptr);
  if (thread == nullptr) {
    ReplyText(libraryChannel, StatusFailed, "cannot start a thread for the machine: " + Win32ErrorText(GetLastError()));
    return;
  }
  CloseHandle(thread);
  h->result = 1;
}

void ServeLibrary(WineChannel& channel) {
  ReportCrashesOn(&channel);
  for (;;) {
    TakeRequest(channel);
    ChannelHeader* h = channel.header;
    h->status = StatusOk;
    h->result = 0;
    h->messageCount = 0;
    h->messageBytes = 0;
    uint32_t operation = h->operation;
    if (operation != OperationLoad && operation != OperationCreateMachine) h->dataBytes = 0;
    bool quit = false;
    std::string error;
    switch (operation) {
      case OperationLoad:
        Load(channel);
        break;
      case OperationGetInfoAgain:
        h->result = library.GetInfoGivesSameDescriptor() ? 1 : 0;
        break;
      case OperationCreateMachine:
        CreateOne(channel);
        break;
      case OperationAttachProbe:
        if (library.AttachAllocationProbe(&error)) {
          h->result = 1;
        } else {
          ReplyText(channel, StatusOk, error);
        }
        break;
      case OperationArmProbe:
        probes::in_process::allocation::Arm(h->arguments[0]);
        break;
      case OperationDisarmProbe: {
        probes::in_process::allocation::Counts counts = probes::in_process::allocation::Disarm();
        h->arguments[0] = static_cast<int32_t>(counts.allocations);
        h->arguments[1] = static_cast<int32_t>(counts.releases);
        break;
      }
      case OperationAttachCallProbe:
        if (library.AttachCallProbe(&error)) {
          h->result = 1;
        } else {
          ReplyText(channel, StatusOk, error);
        }
        break;
      case OperationArmCallProbe:
        probes::in_process::calls::Arm();
        break;
      case OperationDisarmCallProbe: {
        std::string lines;
        for (const probes::in_process::calls::Called& called : probes::in_process::calls::Disarm()) {
          lines += std::to_string(called.count) + " " + called.name + "\n";
        }
        ReplyText(channel, StatusOk, lines);
        break;
      }
      case OperationQuit:
        quit = true;
        break;
      default:
        ReplyText(channel, StatusFailed, "unknown operation " + std::to_string(operation));
    }
    SendReply(channel);
    if (quit) TerminateProcess(GetCurrentProcess(), 0);
  }
}

// The end of the host's standard input: the host is gone, so the bridge goes too.
DWORD WINAPI WatchHost(void*) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: yorl-bridge.exe CHANNEL (started by yorl-host)\n", stderr);
    return 2;
  }
  // No dialog for a missing DLL or a fault: the host hears of it on the channel.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  InstallCrashReporting();
  WineChannel libraryChannel;
  std::string error;
  if (!MapChannel(Narrowed(argv[1]), libraryChannel, &error)) {
    fprintf(stderr, "yorl-bridge: %s\n", error.c_str());
    return 1;
  }
  libraryChannel.header->bridgeStarted.store(1, std::memory_order_seq_cst);
  HANDLE watcher = CreateThread(nullptr, 0, &WatchHost, nullptr, 0, nullptr);
  if (watcher != nullptr) CloseHandle(watcher);
  ServeLibrary(libraryChannel);
  return 0;
}

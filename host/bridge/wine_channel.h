// The bridge's side of a channel (wire/channel_layout.h), under wine: mapping the file that the
// host made, waiting for its requests and raising the replies, with the Linux futex called
// directly (wine leaves 32-bit system calls to the kernel).
//
// An exception that the plug-in does not handle itself reaches the process's unhandled-exception
// filter; `ReportCrashesOn` names the channel whose call this thread is making, so that the filter
// can report the crash as that call's reply before the bridge ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host/wire/channel_layout.h"

namespace yorl::bridge {

struct WineChannel {
  wire::ChannelHeader* header = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  uint32_t seen = 0;  // the last request served
  // The request before was a run of ticks: the next comes once the host has taken its output,
  // and is spun for as long as such waits have lately taken (wire::RunSpin), never yielded for.
  bool afterRun = false;
  wire::RunSpin runSpin;
};

// A Unix path as wine names it, through wine's own converter where there is one.
std::wstring WindowsPath(const std::string& unixPath);
std::string Narrowed(const wchar_t* text);

// Maps the channel file at `unixPath`; false with the reason.
bool MapChannel(const std::string& unixPath, WineChannel& channel, std::string* error);
void UnmapChannel(WineChannel& channel);

// Waits for the next request and takes it: `seen` becomes its number.
void TakeRequest(WineChannel& channel);
// Raises the reply to the request taken last.
void SendReply(WineChannel& channel);
// The request's data as text, and a reply of `status` with `text` as its data.
std::string RequestText(WineChannel& channel);
void ReplyText(WineChannel& channel, wire::Status status, const std::string& text);

// Installs the filter that reports an unhandled exception on the channel of the call that raised
// it and ends the bridge.
void InstallCrashReporting();
// The channel whose call this thread makes from now on, or null.
void ReportCrashesOn(WineChannel* channel);

}  // namespace yorl::bridge

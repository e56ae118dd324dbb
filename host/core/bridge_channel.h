// The host's side of one channel (wire/channel_layout.h): the shared memory it makes for the
// bridge to map, and `Call`, which makes one request there and waits for the reply.
//
// A channel carries one call at a time: the library's calls are serialised by the library, a
// machine's by its host ([machine]).
#pragma once

#include <cstdint>
#include <string>

#include "host/core/bridge_process.h"
#include "host/core/plugin_host.h"
#include "host/wire/channel_layout.h"

namespace yorl::host {

class BridgeChannel {
 public:
  BridgeChannel() = default;
  ~BridgeChannel() { Close(); }
  BridgeChannel(const BridgeChannel&) = delete;
  BridgeChannel& operator=(const BridgeChannel&) = delete;

  // Makes the channel file, in /dev/shm where it can, with room for `dataCapacity` bytes of data.
  // Until Unlink, a signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE)
  // removes the file before the handler that was there before has its turn.
  bool Create(uint32_t dataCapacity, std::string* error);
  // Once the bridge holds the file open, its name can go.
  void Unlink();
  void Close();
  // After a fork: the mapping is the parent's channel; leave it and its file alone.
  void Disown();

  const std::string& path() const { return path_; }
  wire::ChannelHeader* header() const { return header_; }
  unsigned char* data() const { return wire::DataArea(header_); }
  // The bytes of the data area that the reply fills, bounded by the size mapped here: the header
  // is shared with the bridge, where the DLL's own code could overwrite it.
  uint32_t DataBytes(const wire::ChannelHeader& reply) const { return std::min(reply.dataBytes, capacity_); }

  // Makes the call set up in the header and waits for its reply, then hands the reply to
  // `onReply`. Throws HostError, naming `what`, when the bridge ends, the call crashes or does not
  // come back in `seconds` (0: no limit). A call that left the stack unbalanced is thrown too,
  // after `onReply` has taken its results.
  template <class OnReply>
  void Call(BridgeProcess& process, uint32_t operation, const std::string& what, double seconds, OnReply onReply) {
    Send(operation);
    AwaitReply(process, what, seconds, 0);
    onReply(*header_);
    ThrowIfUnbalanced(what);
  }
  // The first call of a bridge that wine is starting: `seconds` count from when the bridge has
  // started, and it may take `startupSeconds` to start.
  template <class OnReply>
  void Call(BridgeProcess& process, uint32_t operation, double seconds, double startupSeconds, OnReply onReply) {
    Send(operation);
    AwaitReply(process, OperationName(operation), seconds, startupSeconds);
    onReply(*header_);
    ThrowIfUnbalanced(OperationName(operation));
  }
  template <class OnReply>
  void Call(BridgeProcess& process, uint32_t operation, double seconds, OnReply onReply) {
    Call(process, operation, OperationName(operation), seconds, onReply);
  }

  // The call as messages name it ("ProcessBlock", "loading the DLL").
  static const char* OperationName(uint32_t operation);

 private:
  void Send(uint32_t operation);
  void AwaitReply(BridgeProcess& process, const std::string& what, double seconds, double startupSeconds);
  void ThrowIfUnbalanced(const std::string& what);

  wire::ChannelHeader* header_ = nullptr;
  std::size_t size_ = 0;
  uint32_t capacity_ = 0;
  std::string path_;
  int pendingSlot_ = -1;  // where a signal that ends the process finds the name to remove
  uint32_t sequence_ = 0;
  uint32_t operation_ = 0;  // of the call under way
  wire::RunSpin runSpin_;   // for the replies to runs of ticks
};

// For a call whose reply carries nothing to take.
inline void IgnoreReply(wire::ChannelHeader&) {}

}  // namespace yorl::host

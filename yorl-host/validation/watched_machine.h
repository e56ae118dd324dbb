// A machine as the checks drive it. Every call goes on to the machine behind it and is written,
// before and after, to the check's call record (validation/child_protocol.h), so that a hang or a
// crash can be told with its call. Around ProcessBlock and ApplyParameters it reads the
// floating-point status, wherever the machine runs (host/probes/float_status.h), and times
// ProcessBlock; the check's `CheckWatch` bits say which of these end up in its report.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/plugin_host.h"
#include "yorl-host/validation/checks.h"
#include "yorl-host/validation/child_protocol.h"

namespace yorl::validation {

// What the machines of the running check did, over all of them.
struct Watched {
  struct FloatTally {
    long calls = 0;
    long flagged = 0;           // calls that raised the denormal-operand or underflow flag
    uint32_t flags = 0;         // every flag raised
    std::string first;          // the first such call, described
    long controlChanged = 0;    // calls that left a control word changed
    std::string firstControl;   // the first such call and what it changed
  };
  FloatTally process, apply, other;
  long blocks = 0;
  int64_t samples = 0;
  int64_t processNs = 0;
  int64_t slowestNs = 0;
  std::string slowest;  // the slowest ProcessBlock, described
};

// The running check's record of its calls and what its machines did. One check runs at a time in
// a process.
struct Session {
  CallRecord* record = nullptr;
  Watched watched;
};
Session& CurrentSession();

// A call made outside a WatchedMachine (CreateMachine, a bare machine's Initialize or destructor),
// written to the check's call record as a WatchedMachine writes its own, so that a crash or a hang
// in it is told with its name. `what` is short enough to need no storage.
void RecordCallStarting(const char* what);
void RecordCallEnded();

class WatchedMachine final : public host::HostedMachine {
 public:
  WatchedMachine(const Context& context, std::unique_ptr<host::HostedMachine> machine);

  void Initialize(uint32_t hostValue = 0) override;
  void WriteField(int parameterIndex, uint32_t raw) override;
  void ApplyParameters() override;
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) override;
  void RunCommand(int32_t commandIndex) override;
  int64_t CallHostHook(host::HostHook entry, const std::array<uint32_t, 4>& arguments) override;
  void SetSamplesPerTick(int32_t samplesPerTick) override;
  void Destroy() override;
  const std::vector<std::string>& messages() const override { return machine_->messages(); }

  // The values last applied, as "Gain 32767, Delay 3" (or "its values right after Initialize").
  std::string settings() const;
  // The last call made, described as in the call record.
  const std::string& lastCall() const { return lastCall_; }

 private:
  const char* CallParameterText(int32_t parameterIndex, int32_t value) override;
  template <class Call>
  void Recorded(const std::string& what, Watched::FloatTally* tally, Call call);

  const Context& context_;
  std::unique_ptr<host::HostedMachine> machine_;
  std::vector<std::optional<uint32_t>> written_, applied_;
  long blocks_ = 0;
  std::string lastCall_;
};

}  // namespace yorl::validation

/*
 * Machine calls funnel through Recorded, which writes the description to the session's record,
 * runs the forwarded call, adds its floating-point observation to a tally and stamps the end time.
 * The session is shared by the process, so tallies add up over its machines, while field values
 * and the block number belong to one wrapper. WriteField and SetSamplesPerTick go straight through
 * unrecorded; written values are named in the text of the next ApplyParameters and, once applied,
 * in that of later ProcessBlock calls.
 */
#include "yorl-host/validation/watched_machine.h"

#include <cstdio>
#include <cstring>

#include "host/probes/float_status.h"
#include "yorl-host/validation/support.h"

namespace yorl::validation {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

// What a call changed in the control words, as a clause.
std::string ControlChange(const probes::in_process::float_status::Observation& seen) {
  namespace fs = probes::in_process::float_status;
  std::string text;
  if (seen.mxcsrBefore != seen.mxcsrAfter) {
    text = "MXCSR " + Hex(seen.mxcsrBefore) + " -> " + Hex(seen.mxcsrAfter);
    // XOR leaves just the bits that differ: 0x1f80 -> 0x7f80 gives 0x6000, so the text ends in
    // "(rounding changed)". A change in bits not tested below shows the two values alone.
    uint32_t changed = seen.mxcsrBefore ^ seen.mxcsrAfter;
    std::vector<std::string> what;
    if (changed & fs::MxcsrFlushToZero) what.push_back(seen.mxcsrAfter & fs::MxcsrFlushToZero ? "flush-to-zero set" : "flush-to-zero cleared");
    if (changed & fs::MxcsrDenormalsAreZero) what.push_back(seen.mxcsrAfter & fs::MxcsrDenormalsAreZero ? "denormals-are-zero set" : "denormals-are-zero cleared");
    if (changed & 0x6000u) what.push_back("rounding changed");
    if (changed & 0x1f80u) what.push_back("exception masks changed");
    for (std::size_t i = 0; i < what.size(); ++i) text += (i == 0 ? " (" : ", ") + what[i] + (i + 1 == what.size() ? ")" : "");
  }
  if (seen.x87ControlBefore != seen.x87ControlAfter) {
    text += (text.empty() ? "" : "; ") + std::string("x87 control word ") + Hex(seen.x87ControlBefore) + " -> " +
            Hex(seen.x87ControlAfter);
  }
  return text;
}

void Write(CallRecord* record, const std::string& call) {
  if (record == nullptr) return;
  // Zero marks a call as still running; the crash report names the call only while this is zero
  // and calls is above zero.
  record->endedNs = 0;
  // A longer description is cut, keeping one byte for the terminator.
  std::size_t n = std::min(call.size(), sizeof record->call - 1);
  std::memcpy(record->call, call.data(), n);
  record->call[n] = '\0';
  ++record->calls;
  record->startedNs = MonotonicNanoseconds();
}

}  // namespace

Session& CurrentSession() {
  static Session session;
  return session;
}

void RecordCallStarting(const char* what) { Write(CurrentSession().record, what); }
void RecordCallEnded() {
  if (CurrentSession().record != nullptr) CurrentSession().record->endedNs = MonotonicNanoseconds();
}

// The context is kept by reference and must outlive this object. written_ gets one empty slot per
// field, while applied_ stays empty until the first ApplyParameters, which settings() relies on.
WatchedMachine::WatchedMachine(const Context& context, std::unique_ptr<host::HostedMachine> machine)
    : HostedMachine(context.library),
      context_(context),
      machine_(std::move(machine)),
      written_(context.library.fields().size()) {}

std::string WatchedMachine::settings() const {
  if (applied_.empty()) return "its values right after Initialize";
  return DescribeValues(context_, applied_);
}

// A call's description, made as the host's storage.
template <class Describe>
std::string Described(Describe describe) {
  // The scope ends on return, before Recorded starts the machine, so it does not cover the
  // machine's own allocations.
  probes::in_process::HostAllocationScope host;
  return describe();
}

template <class Call>
void WatchedMachine::Recorded(const std::string& what, Watched::FloatTally* tally, Call call) {
  Session& session = CurrentSession();
  Write(session.record, what);
  if (tally == nullptr) {
    call();
  } else {
    auto seen = probes::float_status::Observe(*machine_, call);
    probes::in_process::HostAllocationScope host;
    ++tally->calls;
    if (seen.subnormalArithmetic()) {
      // The post-increment lets only the first flagged call store its description; later ones just
      // add to the count and flags.
      if (tally->flagged++ == 0) tally->first = what;
      tally->flags |= seen.flags;
    }
    if (seen.controlChanged() && tally->controlChanged++ == 0) tally->firstControl = what + ": " + ControlChange(seen);
  }
  // Reached only once the call has returned, so a hang or crash leaves endedNs at zero.
  if (session.record != nullptr) session.record->endedNs = MonotonicNanoseconds();
  probes::in_process::HostAllocationScope host;
  lastCall_ = what;
}

void WatchedMachine::Initialize(uint32_t hostValue) {
  Recorded(Described([&] { return "Initialize (" + std::to_string(hostValue) + ")"; }), &CurrentSession().watched.other,
           [&] { machine_->Initialize(hostValue); });
}

void WatchedMachine::WriteField(int parameterIndex, uint32_t raw) {
  machine_->WriteField(parameterIndex, raw);
  const ParameterDescriptor& p = *context_.library.fields().at(parameterIndex).descriptor;
  // The field's noValue empties the slot, so the next apply keeps the earlier value: write 5,
  // apply, write noValue, apply, and applied_ still holds 5.
  written_.at(parameterIndex) = raw == static_cast<uint32_t>(p.noValue) ? std::nullopt : std::optional<uint32_t>(raw);
}

void WatchedMachine::ApplyParameters() {
  std::string what;
  {
    probes::in_process::HostAllocationScope host;
    // Sizing it here, even when no slot holds a value, is what moves settings() off its "right
    // after Initialize" text.
    if (applied_.empty()) applied_.resize(written_.size());
    for (std::size_t i = 0; i < written_.size(); ++i) {
      if (written_[i]) applied_[i] = written_[i];
    }
    what = "ApplyParameters (" + DescribeValues(context_, written_) + ")";
  }
  Recorded(what, &CurrentSession().watched.apply, [&] { machine_->ApplyParameters(); });
}

bool WatchedMachine::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  Watched& watched = CurrentSession().watched;
  ++blocks_;
  std::string what;
  {
    probes::in_process::HostAllocationScope host;
    what = "ProcessBlock (" + std::to_string(count) + (count == 1 ? " sample" : " samples") + ", mode " + std::to_string(mode) + "; block " +
           std::to_string(blocks_) + " of this machine, after " + settings() + ")";
  }
  bool written = false;
  // The description is built before the clock starts, which keeps its string work out of the
  // measured time.
  int64_t start = MonotonicNanoseconds();
  Recorded(what, &watched.process, [&] { written = machine_->ProcessBlock(samples, count, mode); });
  int64_t took = MonotonicNanoseconds() - start;
  ++watched.blocks;
  // A negative count is still forwarded and counted as a block, but adds no samples.
  watched.samples += count > 0 ? count : 0;
  watched.processNs += took;
  if (took > watched.slowestNs) {
    probes::in_process::HostAllocationScope host;
    watched.slowestNs = took;
    watched.slowest = what;
  }
  return written;
}

void WatchedMachine::RunCommand(int32_t commandIndex) {
  Recorded(Described([&] { return "RunCommand (" + std::to_string(commandIndex) + ")"; }), &CurrentSession().watched.other,
           [&] { machine_->RunCommand(commandIndex); });
}

int64_t WatchedMachine::CallHostHook(host::HostHook entry, const std::array<uint32_t, 4>& arguments) {
  int64_t result = 0;
  Recorded(Described([&] { return "host hook at entry " + std::to_string(entry); }), &CurrentSession().watched.other,
           [&] { result = machine_->CallHostHook(entry, arguments); });
  return result;
}

void WatchedMachine::SetSamplesPerTick(int32_t samplesPerTick) { machine_->SetSamplesPerTick(samplesPerTick); }

void WatchedMachine::Destroy() {
  // The null tally makes Recorded run the destructor without a floating-point observation.
  Recorded(Described([] { return std::string("the destructor"); }), nullptr, [&] { machine_->Destroy(); });
}

const char* WatchedMachine::CallParameterText(int32_t parameterIndex, int32_t value) {
  const char* text = nullptr;
  Recorded(Described([&] {
             return "ParameterText (index " + std::to_string(parameterIndex) + ", value " + std::to_string(value) + ")";
           }),
           &CurrentSession().watched.other, [&] { text = machine_->RawParameterText(parameterIndex, value); });
  return text;
}

}  // namespace yorl::validation

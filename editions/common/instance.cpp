/*
 * Keeps one instance's parameter values and brings them to its session of per-channel machines.
 * Setters on the main thread store into values_ and mark a bit in changedOnMain_, while queued
 * changes go to queued_ and queuedMask_; ApplyChanges merges the two into a single session_.Apply.
 * Starting the channels writes every value instead. Create comes first, since indexes are checked
 * against the session's parameter count and texts need the shared text machine.
 */
#include "editions/common/instance.h"

#include <cmath>
#include <cstring>

#include "editions/common/bounded_text.h"
#include "editions/common/parameters.h"
#include "editions/common/text_machine.h"
#include "editions/common/typed_text.h"
#include "frame/typed_value.h"

namespace yorl::edition {

bool Instance::Create(int channels) {
  Destroy();
  const MachineDescriptor& descriptor = *thisEdition.descriptor;
  if (thisEdition.symbolCount != descriptor.parameterCount) return false;
  // Stored before Begin, because CurrentSamplesPerTick reads the rate; the tempo keeps whatever
  // SetTempo last gave.
  sampleRate_.store(DefaultSampleRate, std::memory_order_relaxed);
  if (!session_.Begin(descriptor, thisEdition.createMachine, channels, SilentServices(), CurrentSamplesPerTick(),
                      thisEdition.processChannels)) {
    return false;
  }
  for (int i = 0; i < session_.ParameterCount(); ++i) {
    values_[i].store(static_cast<uint32_t>(Parameter(i).defaultValue), std::memory_order_relaxed);
  }
  session_.Initialize();
  hasTextMachine_ = UseTextMachine();
  // Without a text machine the session just begun is ended too, so a failed Create leaves nothing
  // half made.
  if (!hasTextMachine_) {
    Destroy();
    return false;
  }
  changedOnMain_.store(0, std::memory_order_relaxed);
  queuedMask_ = 0;
  active_.store(false, std::memory_order_release);
  return true;
}

void Instance::Destroy() {
  session_.End();
  // The flag pairs a successful UseTextMachine with one LeaveTextMachine, so a repeated Destroy
  // gives up no use twice.
  if (hasTextMachine_) LeaveTextMachine();
  hasTextMachine_ = false;
  active_.store(false, std::memory_order_release);
}

void Instance::StartChannels() {
  session_.SetSamplesPerTick(CurrentSamplesPerTick());
  session_.Initialize();
  for (int i = 0; i < session_.ParameterCount(); ++i) session_.WriteValue(i, Value(i));
  session_.Apply();
  changedOnMain_.store(0, std::memory_order_relaxed);
  queuedMask_ = 0;
}

void Instance::Activate(double sampleRate) {
  // NaN fails the comparison and infinity fails isfinite; both, like zero and negative rates, fall
  // back to the default.
  sampleRate_.store(sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : DefaultSampleRate,
                    std::memory_order_relaxed);
  StartChannels();
  // Set last with release, so a thread that sees Active() true also sees the channels started.
  active_.store(true, std::memory_order_release);
}

void Instance::Reset() { StartChannels(); }

void Instance::SetValue(int index, uint32_t raw) {
  if (index < 0 || index >= session_.ParameterCount()) return;
  // The value is stored before its bit is set with release; the acquire exchange in ApplyChanges
  // then reads this value or a later one.
  values_[index].store(RawInRange(raw, Parameter(index)), std::memory_order_relaxed);
  changedOnMain_.fetch_or(1u << index, std::memory_order_release);
}

void Instance::LoadSetting(int settingIndex) {
  if (settingIndex < 0 || settingIndex >= thisEdition.settingCount) return;
  for (int i = 0; i < session_.ParameterCount(); ++i) SetValue(i, thisEdition.settings[settingIndex].values[i]);
}

void Instance::CurrentValues(uint32_t* values) const {
  for (int i = 0; i < session_.ParameterCount(); ++i) values[i] = Value(i);
}

void Instance::Text(int index, uint32_t raw, char* text, size_t size) {
  if (size == 0) return;
  if (index < 0 || index >= session_.ParameterCount() || !hasTextMachine_) {
    text[0] = 0;
    return;
  }
  uint32_t values[MaxParameters];
  CurrentValues(values);
  if (MachineText(index, raw, values, CurrentSamplesPerTick(), text, size)) {
    // Beside the machine's own text, its quantity in the unit the text does not show: "0.5 ticks
    // 62.5 ms", "50.0% -6.0 dB"; left out where the format's field cannot hold it whole.
    if (thisEdition.quantities == nullptr) return;
    char companion[32];
    const TimeBase time{sampleRate_.load(std::memory_order_relaxed), CurrentSamplesPerTick(), TicksPerBeat};
    const size_t extra = CompanionText(thisEdition.quantities[index], raw, time, companion, sizeof companion);
    const size_t length = std::strlen(text);
    // The sum counts the space and the terminator: "0.5 ticks" and "62.5 ms" need 9 + 1 + 7 + 1 =
    // 18 bytes, and with 17 the machine's text stands alone.
    if (extra == 0 || length + 1 + extra + 1 > size) return;
    text[length] = ' ';
    CopyBounded(text + length + 1, size - length - 1, companion);
    return;
  }
  // Ten digits for 4294967295 and the terminator.
  char number[11];
  number[WriteWholeNumber(raw, number)] = 0;
  CopyBounded(text, size, number);
}

bool Instance::Parse(int index, const char* typed, uint32_t* raw) {
  if (index < 0 || index >= session_.ParameterCount() || !hasTextMachine_) return false;
  // The callback captures nothing, so the instance and index reach Text through its context
  // pointer.
  struct Parsed {
    Instance* instance;
    int index;
  } parsed{this, index};
  auto textOf = [](void* context, uint32_t value, char* text, size_t size) {
    const auto& p = *static_cast<Parsed*>(context);
    p.instance->Text(p.index, value, text, size);
  };
  return ParseTypedText(index, typed, Value(index), sampleRate_.load(std::memory_order_relaxed),
                        CurrentSamplesPerTick(), textOf, &parsed, raw);
}

size_t Instance::SaveState(char* out, size_t capacity) const {
  uint32_t values[MaxParameters];
  CurrentValues(values);
  return WriteState(values, out, capacity);
}

bool Instance::LoadState(const char* data, size_t size) {
  uint32_t loaded[MaxParameters];
  // Read into a local array first, so a refused state leaves every value as it was.
  if (!ReadState(data, size, loaded)) return false;
  for (int i = 0; i < session_.ParameterCount(); ++i) SetValue(i, loaded[i]);
  return true;
}

void Instance::SetTempo(double beatsPerMinute) {
  // Written as a negation so that NaN is refused too; the earlier tempo then stays.
  if (!(beatsPerMinute > 0.0) || !std::isfinite(beatsPerMinute)) return;
  beatsPerMinute_.store(beatsPerMinute, std::memory_order_relaxed);
}

// Made from the two atomics each time, so that a tempo and a rate set on two threads never leave
// a stale figure behind.
int32_t Instance::CurrentSamplesPerTick() const {
  return SamplesPerTick(sampleRate_.load(std::memory_order_relaxed), beatsPerMinute_.load(std::memory_order_relaxed));
}

int32_t Instance::WorkOutSamplesPerTick(double rate, double tempo) {
  // The inputs are kept beside the result to show when it is out of date; SetTempo never stores
  // the initial 0.0.
  tickRate_ = rate;
  tickTempo_ = tempo;
  tickSamples_ = SamplesPerTick(rate, tempo);
  return tickSamples_;
}

void Instance::Queue(int index, uint32_t raw) {
  if (index < 0 || index >= session_.ParameterCount()) return;
  raw = RawInRange(raw, Parameter(index));
  // A second change to the same parameter before the next apply overwrites the first.
  queued_[index] = raw;
  queuedMask_ |= 1u << index;
  // Also stored here so that Value, texts and saved state show it; no main-thread bit is needed,
  // as queuedMask_ already delivers it.
  values_[index].store(raw, std::memory_order_relaxed);
}

void Instance::ApplyChanges() {
  uint32_t fromMain = 0;
  // The plain load spares the costlier exchange when nothing is marked; the exchange takes and
  // clears in one step, so a bit set afterwards waits for the next apply.
  if (changedOnMain_.load(std::memory_order_relaxed) != 0) {
    fromMain = changedOnMain_.exchange(0, std::memory_order_acquire);
  }
  if ((queuedMask_ | fromMain) == 0) return;
  for (int i = 0; i < session_.ParameterCount(); ++i) {
    const uint32_t bit = 1u << i;
    // A queued change wins over a main-thread one. With queuedMask_ 5 and fromMain 6, parameters 0
    // and 2 come from queued_, 1 from values_, and the others get no value.
    if (queuedMask_ & bit) {
      session_.WriteValue(i, queued_[i]);
    } else if (fromMain & bit) {
      session_.WriteValue(i, Value(i));
    } else {
      session_.WriteNoValue(i);
    }
  }
  queuedMask_ = 0;
  session_.Apply();
}

void Instance::PlaySpan(const float* const* inputs, float* const* outputs, uint32_t offset, uint32_t count) {
  session_.PlayChannels(inputs, outputs, offset, count);
  if (levelWatched_.load(std::memory_order_relaxed)) {
    // Measured after playing and carried through the channels, so level_ holds the largest peak of
    // this span alone, not of the whole block.
    float peak = 0.0f;
    for (int c = 0; c < session_.Channels(); ++c) peak = PeakOf(outputs[c] + offset, count, peak);
    level_.store(peak, std::memory_order_relaxed);
  }
}

}  // namespace yorl::edition

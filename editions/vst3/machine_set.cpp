/*
 * Links the VST3 host side to the plugin's machines, turning normalized values, texts and saved
 * state into raw parameter values and running one machine per channel. Raw values reach a machine
 * by being packed into its parameter block, followed by a call to ApplyParameters. Text
 * conversions use a separate machine behind a lock, so asking for a text leaves the sounding
 * machines' parameters alone. A MachineSet must be created before Apply or Process has any effect,
 * and its machines all read the one timing record inside it.
 */
#include "editions/vst3/machine_set.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>

namespace yorl::vst3 {
namespace {

// The machines call ShowMessage only from RunCommand, which no VST3 host can reach; it shows nothing.
void YORL_THISCALL ShowNothing(HostServices*, const char*) {}
const HostServicesOperations silentServicesOperations = {nullptr, nullptr, &ShowNothing};
HostServices silentServices = {&silentServicesOperations};

// The block is packed without padding, so a field starts at the sum of the widths before it: with
// widths 1, 2, 1, index 2 lies at byte 3. Two-byte fields go low byte first, so 0x1234 is stored
// as 0x34, 0x12, at any alignment.
void WriteField(MachineBase* machine, int index, uint32_t raw) {
  int offset = 0;
  for (int i = 0; i < index; ++i) offset += ParameterFieldWidth(Parameter(i).type);
  auto* block = static_cast<uint8_t*>(machine->values) + offset;
  block[0] = static_cast<uint8_t>(raw);
  if (ParameterFieldWidth(Parameter(index).type) == 2) block[1] = static_cast<uint8_t>(raw >> 8);
}

// Every field is rewritten on each call. An unchanged parameter gets its noValue, since the block
// would otherwise still hold the value of an earlier call and apply it again.
void ApplyTo(MachineBase* machine, const uint32_t* raw, const bool* changed) {
  for (int i = 0; i < ParameterCount(); ++i) {
    WriteField(machine, i, changed[i] ? raw[i] : static_cast<uint32_t>(Parameter(i).noValue));
  }
  machine->operations->ApplyParameters(machine);
}

// The texts of all machines of this library share the frame's one buffer: one caller at a time.
// Only the host's main thread asks for texts, so the wait is rare and short.
std::atomic_flag textBusy = ATOMIC_FLAG_INIT;

class TextGuard {
 public:
  TextGuard() {
    // Acquire here pairs with release in the destructor, so the next holder sees all that the last
    // one wrote to the text machine. The lock is not recursive: taking it twice on one thread
    // spins forever.
    while (textBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TextGuard() { textBusy.clear(std::memory_order_release); }
  TextGuard(const TextGuard&) = delete;
  TextGuard& operator=(const TextGuard&) = delete;
};

// A machine for texts, made when first needed and kept: a text is the machine's after applying
// the value alone.
struct TextMachine {
  MachineBase* machine = nullptr;
  HostTiming timing{};
};

// Call only while holding a TextGuard. If creation fails the pointer stays null, so the next call
// tries again.
TextMachine* TextMachineLocked() {
  static TextMachine text;
  if (text.machine == nullptr) {
    text.machine = ThisEdition().createMachine();
    if (text.machine == nullptr) return nullptr;
    // Timing is filled in and attached before Initialize, so the machine never sees a zero tick
    // length.
    text.timing.samplesPerTick = 1;
    text.machine->timing = &text.timing;
    text.machine->services = &silentServices;
    text.machine->operations->Initialize(text.machine, 0);
  }
  return &text;
}

// The caller holds the TextGuard, and out has room for ValueTextSize bytes. On false, out is left
// untouched.
bool TextLocked(TextMachine& text, int index, uint32_t raw, int32_t samplesPerTick, char* out) {
  uint32_t values[MaxParameters] = {};
  bool changed[MaxParameters] = {};
  values[index] = raw;
  changed[index] = true;
  text.timing.samplesPerTick = samplesPerTick;
  ApplyTo(text.machine, values, changed);
  const char* shown = text.machine->operations->ParameterText(text.machine, index, static_cast<int32_t>(raw));
  if (shown == nullptr) return false;
  std::strncpy(out, shown, ValueTextSize - 1);
  // strncpy adds no terminator when it has to cut the text.
  out[ValueTextSize - 1] = '\0';
  return true;
}

}  // namespace

const lv2::Edition& ThisEdition() { return lv2::thisEdition; }
const ParameterDescriptor& Parameter(int index) { return *ThisEdition().descriptor->parameters[index]; }
int ParameterCount() {
  const int count = ThisEdition().descriptor->parameterCount;
  // The cap keeps loops over parameters inside arrays of MaxParameters entries, such as those in
  // TextLocked.
  return count < 0 ? 0 : count > MaxParameters ? MaxParameters : count;
}

int32_t StepCount(int index) { return Parameter(index).maxValue - Parameter(index).minValue; }

// Rounds to the nearest step: with a range of 1 to 5, 0.6 gives 2.4 steps, rounded to 2, so raw 3.
uint32_t RawOfNormalized(int index, double normalized) {
  const ParameterDescriptor& p = Parameter(index);
  if (!(normalized >= 0.0)) normalized = 0.0;  // NaN too
  if (normalized > 1.0) normalized = 1.0;
  return static_cast<uint32_t>(p.minValue + static_cast<int32_t>(std::lround(normalized * StepCount(index))));
}

double NormalizedOfRaw(int index, uint32_t raw) {
  const int32_t steps = StepCount(index);
  // A parameter with a single value has no steps to divide by.
  if (steps <= 0) return 0.0;
  // The signed cast restores negative values: -10 is held as 4294967286 and becomes -10 again.
  return static_cast<double>(static_cast<int32_t>(raw) - Parameter(index).minValue) / steps;
}

// A tick is a quarter of a beat, rounded down to whole samples: 44100 Hz at 120 bpm gives 5512.5,
// so 5512. The result stays within 1 and the largest int32_t.
int32_t SamplesPerTick(double sampleRate, double bpm) {
  if (!(bpm > 0.0)) bpm = 120.0;
  const double exact = sampleRate * 60.0 / (bpm * 4.0);
  if (!(exact >= 1.0)) return 1;
  if (exact >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(std::floor(exact));
}

bool TextOfRaw(int index, uint32_t raw, int32_t samplesPerTick, char* text) {
  TextGuard guard;
  TextMachine* machine = TextMachineLocked();
  return machine != nullptr && TextLocked(*machine, index, raw, samplesPerTick, text);
}

bool RawOfText(int index, const char* text, int32_t samplesPerTick, uint32_t* raw) {
  const ParameterDescriptor& p = Parameter(index);
  // A whole number within the range.
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  // The whole text must be a number: "12" can pass here, while "12 ms" goes on to the search
  // below.
  if (end != text && *end == '\0' && number >= p.minValue && number <= p.maxValue) {
    *raw = static_cast<uint32_t>(number);
    return true;
  }
  // Else the machine's own text, when exactly one raw value shows it.
  TextGuard guard;
  TextMachine* machine = TextMachineLocked();
  if (machine == nullptr) return false;
  int matches = 0;
  uint32_t found = 0;
  char shown[ValueTextSize];
  // The search applies one value after another with the lock held, and stops at the second match
  // because the text is then ambiguous.
  for (int32_t v = p.minValue; v <= p.maxValue && matches < 2; ++v) {
    // TextOfRaw would take the lock again and hang, hence TextLocked.
    if (TextLocked(*machine, index, static_cast<uint32_t>(v), samplesPerTick, shown) && std::strcmp(shown, text) == 0) {
      found = static_cast<uint32_t>(v);
      ++matches;
    }
  }
  if (matches != 1) return false;
  *raw = found;
  return true;
}

size_t WriteState(const uint32_t* raw, char* text, size_t capacity) {
  size_t length = 0;
  for (int i = 0; i < ParameterCount() && i < ThisEdition().portSymbolCount; ++i) {
    const int written = std::snprintf(text + length, capacity - length, "%s=%u\n", ThisEdition().portSymbols[i],
                                      static_cast<unsigned>(raw[i]));
    // snprintf returns the length the full line needs, so a line that doesn't fit ends the loop
    // and is left out of the returned length.
    if (written < 0 || static_cast<size_t>(written) >= capacity - length) break;
    length += static_cast<size_t>(written);
  }
  return length;
}

// Entries of raw without a valid line keep their value, so the caller fills in defaults first. The
// text needs no terminator.
bool ReadState(const char* text, size_t length, uint32_t* raw) {
  bool any = false;
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\n') ++end;
    const char* line = text + start;
    const size_t lineLength = end - start;
    const char* equals = static_cast<const char*>(std::memchr(line, '=', lineLength));
    if (equals != nullptr) {
      const size_t symbolLength = static_cast<size_t>(equals - line);
      for (int i = 0; i < ParameterCount() && i < ThisEdition().portSymbolCount; ++i) {
        const char* symbol = ThisEdition().portSymbols[i];
        // Comparing lengths first keeps a symbol from matching a longer one that begins with it.
        if (std::strlen(symbol) != symbolLength || std::memcmp(symbol, line, symbolLength) != 0) continue;
        char digits[16] = {};
        const size_t digitCount = lineLength - symbolLength - 1;
        // At most 15 characters fit, leaving a zero for strtol to stop at.
        if (digitCount == 0 || digitCount >= sizeof digits) break;
        std::memcpy(digits, equals + 1, digitCount);
        char* digitsEnd = nullptr;
        const long value = std::strtol(digits, &digitsEnd, 10);
        if (*digitsEnd == '\0' && value >= Parameter(i).minValue && value <= Parameter(i).maxValue) {
          raw[i] = static_cast<uint32_t>(value);
          any = true;
        }
        break;
      }
    }
    start = end + 1;
  }
  return any;
}

bool MachineSet::Create(int channels, int32_t samplesPerTick) {
  // Calling Create again replaces the old machines.
  Destroy();
  timing_.samplesPerTick = samplesPerTick;
  for (int c = 0; c < channels && c < MaxChannels; ++c) {
    MachineBase* machine = ThisEdition().createMachine();
    if (machine == nullptr) {
      Destroy();
      return false;
    }
    machine->timing = &timing_;
    machine->services = &silentServices;
    machine->operations->Initialize(machine, 0);
    machines_[c] = machine;
    // Counted only once initialized, so channels_ covers just the machines ready for use.
    channels_ = c + 1;
  }
  return true;
}

void MachineSet::Destroy() {
  for (MachineBase*& machine : machines_) {
    if (machine != nullptr) machine->operations->Destroy(machine, DestroyFreeStorage);
    machine = nullptr;
  }
  channels_ = 0;
}

// The machines hold a pointer to timing_, so this one write reaches them all; the set must
// therefore stay at its address while they exist.
void MachineSet::SetSamplesPerTick(int32_t samplesPerTick) { timing_.samplesPerTick = samplesPerTick; }

void MachineSet::Apply(const uint32_t* raw, const bool* changed) {
  for (int c = 0; c < channels_; ++c) ApplyTo(machines_[c], raw, changed);
}

// Each buffer is both input and output. Channels beyond the created machines are left as they are.
void MachineSet::Process(float* const* buffers, int channels, uint32_t offset, uint32_t count) {
  if (count == 0) return;
  for (int c = 0; c < channels && c < channels_; ++c) {
    // A machine counts samples in 32 bits; its processing does not depend on where a block is cut.
    machines_[c]->operations->ProcessBlock(machines_[c], buffers[c] + offset, static_cast<int32_t>(count),
                                           ModeInput | ModeOutput);
  }
}

}  // namespace yorl::vst3

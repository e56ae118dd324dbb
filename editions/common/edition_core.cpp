/*
 * Turns the record of one machine into what the plug-in formats share: ids, value conversions,
 * texts, saved state and a running instance with one machine per channel. Setters store into
 * atomic values and mark a bit; ApplyQueued collects those bits and the values given to Queue,
 * hands them to every channel's machine, and Run then processes the sound. Texts come from one
 * further machine that all instances share under a spin lock, so asking for a text leaves the
 * sounding machines alone. Create has to succeed first, and Activate restarts the channels at the
 * host's sample rate.
 */
#include "editions/common/edition_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace yorl::edition {
namespace {

const MachineDescriptor& Descriptor() { return *thisEdition.descriptor; }

// The channels' machines call ShowMessage only from RunCommand, which no format reaches on them.
void YORL_THISCALL ShowNothing(HostServices*, const char*) {}
const HostServicesOperations silentOperations = {nullptr, nullptr, &ShowNothing};
// One object serves the channel machines of every instance, since it keeps nothing of its own.
HostServices silentServices = {&silentOperations};

// The text machine's services keep the message for the caller; its HostServices comes first.
struct MessageServices {
  HostServices services;
  const char* message;
};
// The cast back from the services pointer holds only while services is the first member of
// MessageServices. The text is kept as a pointer, not copied.
void YORL_THISCALL KeepMessage(HostServices* services, const char* text) {
  reinterpret_cast<MessageServices*>(services)->message = text;
}
const HostServicesOperations keepingOperations = {nullptr, nullptr, &KeepMessage};

// valueText is shared by every machine of the library: one text call at a time, on whichever
// thread a format asks for texts (its main thread; the audio thread never does).
std::atomic_flag textBusy = ATOMIC_FLAG_INIT;
// A scoped spin lock. It is not recursive: code that holds a turn must not call Text,
// UseTextMachine or LeaveTextMachine, or it waits for itself forever.
class TextTurn {
 public:
  TextTurn() {
    // Acquire here pairs with the release in the destructor, so the next holder sees all that the
    // last one wrote to the text machine.
    while (textBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TextTurn() { textBusy.clear(std::memory_order_release); }
};

// Declared ahead because the text machine's functions come before the definitions, which stand
// further down.
MachineBase* StartMachine(HostTiming* timing, HostServices* services);
void EndMachine(MachineBase*& machine);

// The machine that gives the texts of every instance of the library, made for the first instance
// and ended with the last (a machine's storage can be large: the echo's ring). Each text sets all
// of its values first, so it holds nothing of one instance for the next. Guarded by textBusy.
struct TextMachine {
  MachineBase* machine = nullptr;
  HostTiming timing{};
  MessageServices services{{&keepingOperations}, nullptr};
  // Counts the instances that hold the text machine; the machine pointer is null while this is 0.
  int users = 0;
};
TextMachine textMachine;

// When the machine can't be made the count stays 0, so the next instance tries again, and the
// caller that got false must not call LeaveTextMachine.
bool UseTextMachine() {
  TextTurn turn;
  if (textMachine.users == 0) {
    // A starting figure only: Text sets the asking instance's own timing before each text.
    textMachine.timing.samplesPerTick = SamplesPerTick(DefaultSampleRate, DefaultBeatsPerMinute);
    textMachine.machine = StartMachine(&textMachine.timing, &textMachine.services.services);
    if (textMachine.machine == nullptr) return false;
  }
  ++textMachine.users;
  return true;
}

void LeaveTextMachine() {
  TextTurn turn;
  // Each call must answer one successful UseTextMachine, else the count would reach 0 under an
  // instance still using the machine.
  if (--textMachine.users == 0) EndMachine(textMachine.machine);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// [begin, end) without the spaces around it.
void Trim(const char*& begin, const char*& end) {
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through, so units compare the
// same everywhere.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A decimal number with a point (never the locale's separator) and what follows it, without
// spaces and in lower case: "60.2%" is 60.2 and "%", "1.0 ticks" 1 and "ticks".
struct NumberAndUnit {
  double number = 0.0;
  char unit[24] = {};
};

// Collects the digits on both sides of the point as one number and divides once at the end:
// "60.2%" gives 602 / 10 = 60.2 and the unit "%". False without a digit, or when the unit has more
// than 23 characters.
bool SplitNumber(const char* begin, const char* end, NumberAndUnit& out) {
  Trim(begin, end);
  const char* c = begin;
  bool negative = false;
  if (c < end && (*c == '-' || *c == '+')) negative = *c++ == '-';
  // A double, so that a long row of digits loses precision instead of overflowing an integer.
  double whole = 0.0, scale = 1.0;
  int digits = 0;
  for (; c < end && *c >= '0' && *c <= '9'; ++c, ++digits) whole = whole * 10.0 + (*c - '0');
  if (c < end && *c == '.') {
    for (++c; c < end && *c >= '0' && *c <= '9'; ++c, ++digits) {
      whole = whole * 10.0 + (*c - '0');
      scale *= 10.0;
    }
  }
  if (digits == 0) return false;
  out.number = (negative ? -whole : whole) / scale;
  size_t length = 0;
  for (; c < end; ++c) {
    // Spaces inside the unit are dropped too, so "1.0 ticks" and "1.0ticks" give the same unit.
    if (IsSpace(*c)) continue;
    if (length + 1 >= sizeof(out.unit)) return false;
    out.unit[length++] = Lower(*c);
  }
  out.unit[length] = 0;
  return true;
}

// Compares exactly, so the units listed must be in lower case, as SplitNumber leaves them.
bool UnitIs(const NumberAndUnit& n, std::initializer_list<const char*> units) {
  for (const char* unit : units) {
    if (std::strcmp(n.unit, unit) == 0) return true;
  }
  return false;
}

// A number with a unit as the quantity that the parameter's declaration means: a delay in
// samples from samples, ms, s, ticks or beats; a gain from a factor, a percentage or dB; a
// coefficient from a plain number. False for a unit the quantity has not.
bool QuantityOfNumber(const ParameterQuantity& q, const NumberAndUnit& n, double sampleRate, int32_t samplesPerTick,
                      double& quantity) {
  switch (q.kind) {
    case QuantityKind::DelaySamples:
      if (UnitIs(n, {"samples", "sample", "smp"})) {
        quantity = n.number;
      } else if (UnitIs(n, {"ms"})) {
        // 250 ms at 44100 Hz is 250 * 44100 / 1000 = 11025 samples.
        quantity = n.number * sampleRate / 1000.0;
      } else if (UnitIs(n, {"s"})) {
        quantity = n.number * sampleRate;
      } else if (UnitIs(n, {"ticks", "tick"})) {
        quantity = n.number * samplesPerTick;
      } else if (UnitIs(n, {"beats", "beat"})) {
        // Goes through the whole samples of a tick, already rounded down, so a typed beat is as
        // long as the ticks the machine is timed by.
        quantity = n.number * samplesPerTick * TicksPerBeat;
      } else {
        return false;
      }
      return true;
    case QuantityKind::Gain:
      if (UnitIs(n, {"", "x"})) {
        quantity = n.number;
      } else if (UnitIs(n, {"%"})) {
        quantity = n.number / 100.0;
      } else if (UnitIs(n, {"db"})) {
        // Decibels of amplitude: 20 dB is a factor of 10, -6 dB about 0.501.
        quantity = std::pow(10.0, n.number / 20.0);
      } else {
        return false;
      }
      return true;
    case QuantityKind::Coefficient:
      if (!UnitIs(n, {""})) return false;
      quantity = n.number;
      return true;
  }
  return false;
}

// A plain whole number of at most nine digits.
bool WholeNumber(const char* begin, const char* end, uint32_t& out) {
  Trim(begin, end);
  // Nine digits reach at most 999999999, so the 32-bit sum below can't overflow.
  if (begin == end || end - begin > 9) return false;
  uint32_t value = 0;
  for (const char* c = begin; c < end; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*c - '0');
  }
  out = value;
  return true;
}

// Digits come out lowest first and are then reversed; the do loop makes 0 give "0". No terminating
// zero is written: callers pass 11 chars, ten for the largest value and one for the zero they add
// at the returned length.
size_t WriteNumber(uint32_t value, char* out) {
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

void CopyText(const char* from, char* to, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; from[i] != 0 && i + 1 < size; ++i) to[i] = from[i];
  to[i] = 0;
}

// The index of the command named `name` in the descriptor's list (one name per line), or -1.
int CommandIndex(const char* name) {
  const char* commands = Descriptor().commands;
  if (commands == nullptr) return -1;
  const size_t length = std::strlen(name);
  // Counts lines from 0, empty ones included, as this position is what RunCommand takes: in
  // "Help\nAbout" the index of "About" is 1.
  int index = 0;
  for (const char* line = commands; *line != 0; ++index) {
    const char* end = line;
    while (*end != 0 && *end != '\n') ++end;
    // The length is compared first, so a name that is only the start of a longer line does not
    // match.
    if (static_cast<size_t>(end - line) == length && std::strncmp(line, name, length) == 0) return index;
    line = *end == '\n' ? end + 1 : end;
  }
  return -1;
}

// ---- SHA-1 (FIPS 180-4), for the name-based UUIDs.

uint32_t Rotate(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Mixes one block of 64 bytes into the state in place; blocks must come in order, as each starts
// from the state the last one left.
void Sha1Block(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    // Words are read highest byte first, whatever the byte order of the processor.
    w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) | (uint32_t{block[4 * i + 2]} << 8) |
           uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d), k = 0x5a827999u;
    } else if (i < 40) {
      f = b ^ c ^ d, k = 0x6ed9eba1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdcu;
    } else {
      f = b ^ c ^ d, k = 0xca62c1d6u;
    }
    const uint32_t next = Rotate(a, 5) + f + e + k + w[i];
    e = d, d = c, c = Rotate(b, 30), b = a, a = next;
  }
  // The sums wrap at 32 bits, as the standard's addition does.
  state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
}

// SHA-1 of `prefix` followed by `text`, `textLength` bytes.
void Sha1(const uint8_t* prefix, size_t prefixLength, const char* text, size_t textLength, uint8_t digest[20]) {
  uint32_t state[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
  uint8_t block[64];
  size_t filled = 0;
  // Taken before the padding, whose bytes also pass through put but must not count.
  const uint64_t length = prefixLength + textLength;
  auto put = [&](uint8_t byte) {
    block[filled++] = byte;
    if (filled == 64) {
      Sha1Block(state, block);
      filled = 0;
    }
  };
  for (size_t i = 0; i < prefixLength; ++i) put(prefix[i]);
  for (size_t i = 0; i < textLength; ++i) put(static_cast<uint8_t>(text[i]));
  // Padding: one 0x80, then zeros up to byte 56 of a block, then eight bytes of length. The
  // 16-byte prefix and the 15 bytes of "urn:yorl:tavrin" make 31; 0x80 makes 32, 24 zeros make 56.
  // When the 0x80 lands past byte 56, the zeros run on into another block.
  put(0x80);
  while (filled != 56) put(0);
  // The length in bits, highest byte first. Its eighth byte fills the block, so put processes the
  // last block and nothing remains to flush.
  for (int i = 7; i >= 0; --i) put(static_cast<uint8_t>((length * 8) >> (8 * i)));
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
}

// Hashes the two parts joined with nothing between them, so "ab" with "c" and "a" with "bc" give
// the same id. The same name gives the same id on every run and machine.
void UuidOf(const char* first, const char* second, uint8_t uuid[16]) {
  // RFC 4122's namespace for URLs, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
  static constexpr uint8_t urlNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                               0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  const size_t firstLength = std::strlen(first), secondLength = std::strlen(second);
  char name[256];
  // A joined name of 256 bytes or more gives sixteen zero bytes, so names must stay shorter to be
  // told apart.
  if (firstLength + secondLength >= sizeof(name)) {
    std::memset(uuid, 0, 16);
    return;
  }
  std::memcpy(name, first, firstLength);
  std::memcpy(name + firstLength, second, secondLength);
  uint8_t digest[20];
  Sha1(urlNamespace, sizeof(urlNamespace), name, firstLength + secondLength, digest);
  // The digest has 20 bytes; the UUID takes the first 16.
  std::memcpy(uuid, digest, 16);
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0f) | 0x50);  // version 5
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3f) | 0x80);  // the RFC's variant
}

// The machine keeps both pointers, so timing and services must outlive it. Null when the machine
// can't be created; no parameter values are applied here.
MachineBase* StartMachine(HostTiming* timing, HostServices* services) {
  MachineBase* machine = thisEdition.createMachine();
  if (machine == nullptr) return nullptr;
  machine->timing = timing;
  machine->services = services;
  machine->operations->Initialize(machine, 0);
  return machine;
}

// Takes the pointer by reference and nulls it, so ending a machine twice, or one never made, does
// nothing.
void EndMachine(MachineBase*& machine) {
  if (machine != nullptr) machine->operations->Destroy(machine, DestroyFreeStorage);
  machine = nullptr;
}

}  // namespace

// ---- Ids.

int ParameterIndexOfId(uint32_t id) { return id < static_cast<uint32_t>(ParameterCount()) ? static_cast<int>(id) : -1; }

void NameBasedUuid(const char* name, uint8_t uuid[16]) { UuidOf(name, "", uuid); }

// The ids hang on the URI: changing it changes each of them. Each kind of id needs a suffix of its
// own.
void EditionUuid(const char* suffix, uint8_t uuid[16]) { UuidOf(thisEdition.uri, suffix, uuid); }

// ---- Parameters.

int ParameterCount() {
  const int count = Descriptor().parameterCount;
  // Clamped so that loops over the parameters stay within arrays of MaxParameters even for a
  // descriptor that Create would refuse.
  return count < 0 ? 0 : count > MaxParameters ? MaxParameters : count;
}

// No range check: the index must be from 0 to ParameterCount() - 1.
const ParameterDescriptor& Parameter(int index) { return *Descriptor().parameters[index]; }

const char* Symbol(int index) { return thisEdition.symbols[index]; }

// The symbol need not end in a zero: LoadState passes a piece of the state's own text.
int ParameterIndexOfSymbol(const char* symbol, size_t length) {
  for (int i = 0; i < ParameterCount(); ++i) {
    if (std::strlen(Symbol(i)) == length && std::strncmp(Symbol(i), symbol, length) == 0) return i;
  }
  return -1;
}

// Halves round away from zero, so 2.5 becomes 3. The limits are checked before the cast, because
// converting a double outside the target's range is undefined; NaN and infinity give the default.
uint32_t RawFromPlain(double value, int index) {
  const ParameterDescriptor& p = Parameter(index);
  if (!std::isfinite(value)) return static_cast<uint32_t>(p.defaultValue);
  const double rounded = std::round(value);
  if (rounded <= p.minValue) return static_cast<uint32_t>(p.minValue);
  if (rounded >= p.maxValue) return static_cast<uint32_t>(p.maxValue);
  return static_cast<uint32_t>(rounded);
}

// One less than the number of values: a range of 0 to 127 has 127 steps.
int32_t StepCount(int index) { return Parameter(index).maxValue - Parameter(index).minValue; }

double NormalizedFromRaw(uint32_t raw, int index) {
  const ParameterDescriptor& p = Parameter(index);
  if (StepCount(index) <= 0) return 0.0;
  // The cast to double comes first, so a raw value below the minimum gives a negative number to
  // clamp instead of wrapping around. In a range of 1 to 5, raw 3 gives (3 - 1) / 4 = 0.5.
  const double value = (static_cast<double>(raw) - p.minValue) / StepCount(index);
  return value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
}

uint32_t RawFromNormalized(double normalized, int index) {
  const ParameterDescriptor& p = Parameter(index);
  if (!std::isfinite(normalized)) return static_cast<uint32_t>(p.defaultValue);
  // The reverse of NormalizedFromRaw: 0.5 in a range of 1 to 5 gives 1 + 0.5 * 4 = 3. The rounding
  // takes up small errors of the division, and values outside 0 to 1 end at the limits.
  return RawFromPlain(p.minValue + normalized * StepCount(index), index);
}

// Were TicksPerBeat 4, 48000 Hz at 130 beats a minute would give 2880000 / 520 = 5538.46, so 5538.
int32_t SamplesPerTick(double sampleRate, double beatsPerMinute) {
  if (!(beatsPerMinute > 0.0) || !std::isfinite(beatsPerMinute)) beatsPerMinute = DefaultBeatsPerMinute;
  const double exact = sampleRate * 60.0 / (beatsPerMinute * TicksPerBeat);
  // Written as a negation so that NaN is caught as well; a tick is never shorter than one sample.
  if (!(exact >= 1.0)) return 1;
  if (exact >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(std::floor(exact));
}

// ---- Commands.

const char* RunAbout() {
  const int command = CommandIndex("About");
  if (command < 0) return nullptr;
  // A machine of its own, with timing and services on the stack, so no text turn is needed; it
  // must end before they go out of scope.
  HostTiming timing{};
  timing.samplesPerTick = SamplesPerTick(DefaultSampleRate, DefaultBeatsPerMinute);
  MessageServices services = {{&keepingOperations}, nullptr};
  MachineBase* machine = StartMachine(&timing, &services.services);
  if (machine == nullptr) return nullptr;
  machine->operations->RunCommand(machine, command);
  EndMachine(machine);
  // The machine's texts are the plug-in's static data, valid while it is loaded.
  return services.message;
}

const char* AboutText() {
  // A null result is kept as well: a failed first attempt is not repeated.
  static const char* const about = RunAbout();  // once; a second caller waits for the first
  return about;
}

// ---- Instance.

bool Instance::Create(int channels) {
  // Lets Create be called again on an instance in use, without leaking its machines or its share
  // of the text machine.
  Destroy();
  const MachineDescriptor& descriptor = Descriptor();
  // The symbol count must match, since Symbol reads the list by parameter index without a check.
  if (channels < 1 || channels > MaxChannels || descriptor.parameterCount < 0 ||
      descriptor.parameterCount > MaxParameters || thisEdition.symbolCount != descriptor.parameterCount) {
    return false;
  }
  parameterCount_ = descriptor.parameterCount;
  int offset = 0;
  for (int i = 0; i < parameterCount_; ++i) {
    // Fields are packed without gaps: widths of 1, 2 and 1 bytes give the offsets 0, 1 and 3.
    fieldOffset_[i] = offset;
    offset += ParameterFieldWidth(Parameter(i).type);
    values_[i].store(static_cast<uint32_t>(Parameter(i).defaultValue), std::memory_order_relaxed);
  }
  sampleRate_.store(DefaultSampleRate, std::memory_order_relaxed);
  timing_.samplesPerTick = CurrentSamplesPerTick();
  channels_ = channels;
  for (int c = 0; c < channels; ++c) {
    // Every channel's machine points at this instance's timing_, so the instance must stay at its
    // address while they exist.
    machines_[c] = StartMachine(&timing_, &silentServices);
    if (machines_[c] == nullptr) {
      // Ends the channels already started, so a failed Create leaves nothing behind.
      Destroy();
      return false;
    }
  }
  hasTextMachine_ = UseTextMachine();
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
  for (MachineBase*& machine : machines_) EndMachine(machine);
  if (hasTextMachine_) LeaveTextMachine();
  hasTextMachine_ = false;
  channels_ = 0;
  active_.store(false, std::memory_order_release);
}

// Writes the low byte first: 0x1234 goes in as 0x34, 0x12. Going byte by byte also spares a
// two-byte field at an odd offset from needing alignment.
void Instance::WriteField(MachineBase* machine, int index, uint32_t raw) const {
  auto* block = static_cast<uint8_t*>(machine->values) + fieldOffset_[index];
  block[0] = static_cast<uint8_t>(raw);
  if (ParameterFieldWidth(Parameter(index).type) == 2) block[1] = static_cast<uint8_t>(raw >> 8);
}

void Instance::StartChannels() {
  timing_.samplesPerTick = CurrentSamplesPerTick();
  for (int c = 0; c < channels_; ++c) {
    MachineBase* machine = machines_[c];
    machine->operations->Initialize(machine, 0);
    // Writes real values into all fields, not noValue, since the machine has just been initialized
    // and must take up the instance's whole setting.
    for (int i = 0; i < parameterCount_; ++i) WriteField(machine, i, Value(i));
    machine->operations->ApplyParameters(machine);
  }
  changedOnMain_.store(0, std::memory_order_relaxed);
  queuedMask_ = 0;
}

void Instance::Activate(double sampleRate) {
  // Stored before StartChannels, which works out the samples of a tick from it. A zero, negative
  // or non-finite rate falls back to the default.
  sampleRate_.store(sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : DefaultSampleRate,
                    std::memory_order_relaxed);
  StartChannels();
  active_.store(true, std::memory_order_release);
}

// Restarts the machines but keeps the values, the rate and the tempo.
void Instance::Reset() { StartChannels(); }

void Instance::SetValue(int index, uint32_t raw) {
  if (index < 0 || index >= parameterCount_) return;
  const ParameterDescriptor& p = Parameter(index);
  if (raw < static_cast<uint32_t>(p.minValue)) raw = static_cast<uint32_t>(p.minValue);
  if (raw > static_cast<uint32_t>(p.maxValue)) raw = static_cast<uint32_t>(p.maxValue);
  values_[index].store(raw, std::memory_order_relaxed);
  // The bit is set after the value is stored, with release order: when ApplyQueued takes the bit
  // with acquire, it is sure to read this value or a newer one.
  changedOnMain_.fetch_or(1u << index, std::memory_order_release);
}

void Instance::LoadSetting(int settingIndex) {
  if (settingIndex < 0 || settingIndex >= thisEdition.settingCount) return;
  // Goes through SetValue, so a preset is clamped like any other change and reaches the machines
  // at the next ApplyQueued.
  for (int i = 0; i < parameterCount_; ++i) SetValue(i, thisEdition.settings[settingIndex].values[i]);
}

void Instance::Text(int index, uint32_t raw, char* text, size_t size) {
  if (size == 0) return;
  if (index < 0 || index >= parameterCount_ || !hasTextMachine_) {
    text[0] = 0;
    return;
  }
  const char* shown = nullptr;
  {
    // The turn lasts until the text is copied, because the pointer that ParameterText returns may
    // lead into the shared buffer, which the next call overwrites.
    TextTurn turn;
    MachineBase* machine = textMachine.machine;
    textMachine.timing.samplesPerTick = CurrentSamplesPerTick();
    // The other parameters take this instance's current values, as one parameter's text may depend
    // on another; only the asked one takes raw, so a value can be shown without being set.
    for (int i = 0; i < parameterCount_; ++i) WriteField(machine, i, i == index ? raw : Value(i));
    machine->operations->ApplyParameters(machine);
    shown = machine->operations->ParameterText(machine, index, static_cast<int32_t>(raw));
    if (shown != nullptr) CopyText(shown, text, size);
  }
  // The machine has no text for this value, so its raw number is shown. The pointer is only
  // compared with null here, the turn being over.
  if (shown == nullptr) {
    char number[11];
    number[WriteNumber(raw, number)] = 0;
    CopyText(number, text, size);
  }
}

// Tries four readings in turn: the text of a value exactly as shown, a raw whole number, a
// quantity, and last the nearest shown number with the same unit. A typed "64" is thus the value
// whose text is "64", if there is one, before it is raw 64. On false, raw is left untouched.
bool Instance::Parse(int index, const char* typed, uint32_t* raw) {
  if (index < 0 || index >= parameterCount_ || typed == nullptr || !hasTextMachine_) return false;
  const ParameterDescriptor& p = Parameter(index);
  const char* begin = typed;
  const char* end = typed + std::strlen(typed);
  Trim(begin, end);
  if (begin == end) return false;
  NumberAndUnit wanted;
  const bool wantedIsNumber = SplitNumber(begin, end, wanted);

  // What the typed number means as the parameter's quantity, where the machine declares one.
  const ParameterQuantity* declared = thisEdition.quantities != nullptr ? &thisEdition.quantities[index] : nullptr;
  double target = 0.0;
  const bool haveTarget = declared != nullptr && wantedIsNumber &&
                          QuantityOfNumber(*declared, wanted, sampleRate_.load(std::memory_order_relaxed),
                                           CurrentSamplesPerTick(), target);

  const uint32_t current = Value(index);
  bool exactCurrent = false;
  int64_t exactFirst = -1, exactLast = -1, exactNearest = -1;
  double exactDistance = HUGE_VAL;
  double nearest = HUGE_VAL;
  int64_t nearestFirst = -1, nearestLast = -1;
  char text[ValueTextSize + 1];
  // Makes the text of every value in the range, so the cost grows with the range. Each Text call
  // takes its own turn, so none may be held here.
  for (int64_t value = p.minValue; value <= p.maxValue; ++value) {
    Text(index, static_cast<uint32_t>(value), text, sizeof(text));
    const char* textBegin = text;
    const char* textEnd = text + std::strlen(text);
    Trim(textBegin, textEnd);
    // Several values can share one text through rounding, so the first, the last and the one
    // nearest to the typed quantity are all remembered.
    if (textEnd - textBegin == end - begin && std::strncmp(textBegin, begin, static_cast<size_t>(end - begin)) == 0) {
      if (exactFirst < 0) exactFirst = value;
      exactLast = value;
      if (static_cast<uint32_t>(value) == current) exactCurrent = true;
      if (haveTarget) {
        const double distance = std::fabs(QuantityOfRaw(*declared, static_cast<uint32_t>(value)) - target);
        if (distance < exactDistance) exactDistance = distance, exactNearest = value;
      }
    }
    NumberAndUnit shown;
    if (wantedIsNumber && SplitNumber(textBegin, textEnd, shown) && std::strcmp(shown.unit, wanted.unit) == 0) {
      const double distance = std::fabs(shown.number - wanted.number);
      if (distance < nearest) {
        // Equal distances stretch the run: if values 20 to 22 all show the nearest number, first
        // is 20, last is 22 and the result is 21.
        nearest = distance;
        nearestFirst = nearestLast = value;
      } else if (distance == nearest) {
        nearestLast = value;
      }
    }
  }
  // Among values with the same text the current one stays, so confirming an unchanged text does
  // not move the parameter. Else the nearest by quantity wins, or the middle: 10 to 13 gives 11.
  if (exactFirst >= 0) {
    *raw = exactCurrent       ? current
           : exactNearest >= 0 ? static_cast<uint32_t>(exactNearest)
                               : static_cast<uint32_t>((exactFirst + exactLast) / 2);
    return true;
  }
  // A plain whole number is a raw value, and nothing else.
  uint32_t whole = 0;
  if (WholeNumber(begin, end, whole)) {
    // Out of range is refused, not clamped, and not tried as a quantity either.
    if (whole < static_cast<uint32_t>(p.minValue) || whole > static_cast<uint32_t>(p.maxValue)) return false;
    *raw = whole;
    return true;
  }
  // Lets a unit be typed that the texts don't use, such as milliseconds for a delay shown in
  // ticks.
  if (haveTarget) {
    *raw = NearestRaw(*declared, target, static_cast<uint32_t>(p.minValue), static_cast<uint32_t>(p.maxValue));
    return true;
  }
  if (nearestFirst >= 0) {
    *raw = static_cast<uint32_t>((nearestFirst + nearestLast) / 2);
    return true;
  }
  return false;
}

size_t Instance::SaveState(char* out, size_t capacity) const {
  char state[MaxStateSize];
  size_t length = 0;
  auto append = [&](const char* text) {
    for (; *text != 0 && length < sizeof(state); ++text) state[length++] = *text;
  };
  append(thisEdition.uri);
  append("\n");
  for (int i = 0; i < parameterCount_; ++i) {
    append(Symbol(i));
    append("=");
    char number[11];
    number[WriteNumber(Value(i), number)] = 0;
    append(number);
    append("\n");
  }
  // When the state does not fit nothing is written, but the length is still returned, so a caller
  // can ask for the size first with a capacity of 0.
  if (length <= capacity) std::memcpy(out, state, length);
  return length;
}

bool Instance::LoadState(const char* data, size_t size) {
  // Whole states end in a newline (every state SaveState has ever written does): one cut inside
  // its last line is refused here, one cut between lines by a parameter it does not name.
  if (size == 0 || data[size - 1] != '\n') return false;
  // Values are gathered here and set only once the whole state has passed, so a refused state
  // changes nothing.
  uint32_t loaded[MaxParameters] = {};
  uint32_t named = 0;  // a bit per parameter
  const char* end = data + size;
  bool first = true;
  for (const char* line = data; line < end;) {
    const char* lineEnd = line;
    while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
    const char* next = lineEnd < end ? lineEnd + 1 : end;
    const char* b = line;
    const char* e = lineEnd;
    Trim(b, e);
    if (first) {
      const size_t uriLength = std::strlen(thisEdition.uri);
      if (static_cast<size_t>(e - b) != uriLength || std::strncmp(b, thisEdition.uri, uriLength) != 0) return false;
      first = false;
    } else if (b != e) {
      const char* equals = b;
      while (equals < e && *equals != '=') ++equals;
      if (equals == e) return false;
      uint32_t value = 0;
      if (!WholeNumber(equals + 1, e, value)) return false;
      const char* symbolEnd = equals;
      const char* symbolBegin = b;
      Trim(symbolBegin, symbolEnd);
      const int index = ParameterIndexOfSymbol(symbolBegin, static_cast<size_t>(symbolEnd - symbolBegin));
      // A symbol this machine does not have is skipped, though its line must still hold a whole
      // number. If a symbol comes twice, the later line counts.
      if (index >= 0) {
        const ParameterDescriptor& p = Parameter(index);
        if (value < static_cast<uint32_t>(p.minValue) || value > static_cast<uint32_t>(p.maxValue)) return false;
        loaded[index] = value;
        named |= 1u << index;
      }
    }
    line = next;
  }
  // Every parameter must have been named: three parameters need the bits 111, which is 7. The
  // shift is made in 64 bits because shifting a 32-bit one by 32 is undefined.
  if (first || named != static_cast<uint32_t>((uint64_t{1} << parameterCount_) - 1)) return false;
  for (int i = 0; i < parameterCount_; ++i) SetValue(i, loaded[i]);
  return true;
}

void Instance::SetTempo(double beatsPerMinute) {
  // A tempo that is not usable is ignored and the last good one stays. The running machines get a
  // new tempo at the next ApplyQueued.
  if (!(beatsPerMinute > 0.0) || !std::isfinite(beatsPerMinute)) return;
  beatsPerMinute_.store(beatsPerMinute, std::memory_order_relaxed);
}

// Made from the two atomics each time, so that a tempo and a rate set on two threads never leave
// a stale figure behind.
int32_t Instance::CurrentSamplesPerTick() const {
  return SamplesPerTick(sampleRate_.load(std::memory_order_relaxed), beatsPerMinute_.load(std::memory_order_relaxed));
}

// queued_ and queuedMask_ are not atomic, so Queue and ApplyQueued must run on one thread. A
// second value for the same parameter before ApplyQueued replaces the first.
void Instance::Queue(int index, uint32_t raw) {
  if (index < 0 || index >= parameterCount_) return;
  const ParameterDescriptor& p = Parameter(index);
  if (raw < static_cast<uint32_t>(p.minValue)) raw = static_cast<uint32_t>(p.minValue);
  if (raw > static_cast<uint32_t>(p.maxValue)) raw = static_cast<uint32_t>(p.maxValue);
  queued_[index] = raw;
  queuedMask_ |= 1u << index;
  // Stored here too, so that texts and saved state show the change; no bit is set in
  // changedOnMain_, as the queue already carries it.
  values_[index].store(raw, std::memory_order_relaxed);
}

void Instance::ApplyQueued() {
  // Done before the early return, so a new tempo reaches the machines even when no parameter has
  // changed.
  timing_.samplesPerTick = CurrentSamplesPerTick();
  uint32_t fromMain = 0;
  // The plain load comes first to spare the costlier exchange when nothing has changed.
  if (changedOnMain_.load(std::memory_order_relaxed) != 0) {
    fromMain = changedOnMain_.exchange(0, std::memory_order_acquire);
  }
  if ((queuedMask_ | fromMain) == 0) return;
  uint32_t fields[MaxParameters];
  for (int i = 0; i < parameterCount_; ++i) {
    const uint32_t bit = 1u << i;
    // A queued value wins over one set from the main thread, and the rest get noValue. With queued
    // bits 001 and main bits 011, parameter 0 takes its queued value, 1 its stored one and 2
    // noValue.
    fields[i] = (queuedMask_ & bit) ? queued_[i]
                : (fromMain & bit)  ? Value(i)
                                    : static_cast<uint32_t>(Parameter(i).noValue);
  }
  queuedMask_ = 0;
  for (int c = 0; c < channels_; ++c) {
    MachineBase* machine = machines_[c];
    // All fields are written, the unchanged ones too, so that values from an earlier call are not
    // applied again.
    for (int i = 0; i < parameterCount_; ++i) WriteField(machine, i, fields[i]);
    machine->operations->ApplyParameters(machine);
  }
}

// Machines work in place, so the input is first brought into the output buffer. Pending changes
// are not looked at here: ApplyQueued has to come before the part of the block they should affect.
void Instance::Run(const float* const* inputs, float* const* outputs, uint32_t offset, uint32_t count) {
  // A machine counts samples in 32 bits; its processing does not depend on where a block is cut.
  constexpr uint32_t longestBlock = 1u << 30;
  for (int c = 0; c < channels_; ++c) {
    float* samples = outputs[c] + offset;
    const float* input = inputs != nullptr && inputs[c] != nullptr ? inputs[c] + offset : nullptr;
    // A channel without input still runs, on silence, so that a sounding tail can go on.
    if (input == nullptr) {
      std::memset(samples, 0, sizeof(float) * count);
    } else if (input != samples) {
      // memmove, because the host's input and output buffers may overlap; when they are the same,
      // no copy is needed.
      std::memmove(samples, input, sizeof(float) * count);
    }
    MachineBase* machine = machines_[c];
    for (uint32_t done = 0; done < count;) {
      // Parts of at most 2^30 samples fit the signed 32-bit count below: 3 * 2^30 samples take
      // three rounds, and a count of 0 takes none.
      const uint32_t part = count - done < longestBlock ? count - done : longestBlock;
      machine->operations->ProcessBlock(machine, samples + done, static_cast<int32_t>(part), ModeInput | ModeOutput);
      done += part;
    }
  }
}

}  // namespace yorl::edition

/*
 * Makes one machine per channel, writes parameter values into their value blocks and runs audio
 * through them in place. A session goes through Begin and Initialize, then WriteValue followed by
 * Apply when values change, and Play or PlayChannels for the samples; End destroys the machines.
 * Every machine of a session points at its one timing_, so a new tick length reaches them without
 * another call. The free functions turn tempos and format numbers into values within the limits a
 * machine takes.
 */
#include "editions/common/machine_driver.h"

#include <cmath>
#include <cstring>

#include "frame/sse2.h"

namespace yorl::edition {
namespace {

void YORL_THISCALL ShowNothing(HostServices*, const char*) {}
// The first two entries are null, so a machine holding these services may call only the third.
const HostServicesOperations silentOperations = {nullptr, nullptr, &ShowNothing};
HostServices silentServices = {&silentOperations};

void YORL_THISCALL KeepMessage(HostServices* services, const char* text) {
  // The cast relies on services being the keeper's first member. Only the pointer is stored, so
  // the text must outlive its use by the caller.
  reinterpret_cast<MessageKeeper*>(services)->message = text;
}
const HostServicesOperations keepingOperations = {nullptr, nullptr, &KeepMessage};

}  // namespace

int32_t SamplesPerTick(double sampleRate, double beatsPerMinute) {
  // Written as a negated comparison so that NaN takes the default too.
  if (!(beatsPerMinute > 0.0) || !std::isfinite(beatsPerMinute)) beatsPerMinute = DefaultBeatsPerMinute;
  // 44100 Hz at 120 BPM gives 44100 * 60 / 480 = 5512.5, which ends as 5512.
  const double exact = sampleRate * 60.0 / (beatsPerMinute * TicksPerBeat);
  // A zero, negative or NaN sample rate ends here as well.
  if (!(exact >= 1.0)) return 1;
  // Converting a double beyond the int32_t range is undefined, so it is capped before the cast.
  if (exact >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(std::floor(exact));
}

uint32_t RawFromPlain(double value, const ParameterDescriptor& p) {
  if (!std::isfinite(value)) return static_cast<uint32_t>(p.defaultValue);
  const double rounded = std::round(value);
  // Clamping comes before the conversion, since casting a negative or too large double to uint32_t
  // is undefined.
  if (rounded <= p.minValue) return static_cast<uint32_t>(p.minValue);
  if (rounded >= p.maxValue) return static_cast<uint32_t>(p.maxValue);
  return static_cast<uint32_t>(rounded);
}

uint32_t RawInRange(uint32_t raw, const ParameterDescriptor& p) {
  // The comparison is unsigned, so it orders values properly only where minValue and maxValue are
  // not negative.
  if (raw < static_cast<uint32_t>(p.minValue)) return static_cast<uint32_t>(p.minValue);
  if (raw > static_cast<uint32_t>(p.maxValue)) return static_cast<uint32_t>(p.maxValue);
  return raw;
}

float PeakOf(const float* samples, uint32_t count, float peak) {
  // Four lanes at a time: maxps gives its second operand where either is a NaN, so a NaN sample
  // leaves the lane's peak as it was, as the comparison below does.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 most = _mm_set1_ps(peak);
  uint32_t i = 0;
  // The loads are unaligned, so a block may start at any float. The new samples must stay the
  // first operand for NaNs to be dropped.
  for (; i + 4 <= count; i += 4) most = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), most);
  float lanes[4];
  _mm_storeu_ps(lanes, most);
  for (const float lane : lanes) peak = lane > peak ? lane : peak;
  // The last zero to three samples: a count of 10 leaves two for this loop.
  for (; i < count; ++i) peak = std::fabs(samples[i]) > peak ? std::fabs(samples[i]) : peak;
  return peak;
}

HostServices* SilentServices() { return &silentServices; }

MessageKeeper::MessageKeeper() : services{&keepingOperations} {}
static_assert(offsetof(MessageKeeper, services) == 0, "a machine's services pointer is the keeper's address");

bool MachineSession::Begin(const MachineDescriptor& descriptor, CreateMachineFunction create, int channels,
                           HostServices* services, int32_t samplesPerTick,
                           ProcessChannelsFunction channelsForm) {
  // A session can be begun again: its old machines go first, and a refusal below leaves it with
  // none.
  End();
  if (channels < 1 || channels > MaxChannels || descriptor.parameterCount < 0 ||
      descriptor.parameterCount > MaxParameters) {
    return false;
  }
  descriptor_ = &descriptor;
  channelsForm_ = channelsForm;
  parameterCount_ = descriptor.parameterCount;
  // Fields lie back to back with no padding: widths 1, 2, 1 give offsets 0, 1, 3.
  int offset = 0;
  for (int i = 0; i < parameterCount_; ++i) {
    fieldOffset_[i] = static_cast<uint16_t>(offset);
    offset += ParameterFieldWidth(Parameter(i).type);
  }
  SetSamplesPerTick(samplesPerTick);
  for (int c = 0; c < channels; ++c) {
    MachineBase* machine = create();
    if (machine == nullptr) {
      // channels_ counts only the machines already made, so End destroys exactly those.
      End();
      return false;
    }
    machine->timing = &timing_;
    machine->services = services;
    machines_[channels_++] = machine;
  }
  return true;
}

void MachineSession::End() {
  for (int c = 0; c < channels_; ++c) {
    machines_[c]->operations->Destroy(machines_[c], DestroyFreeStorage);
    machines_[c] = nullptr;
  }
  channels_ = 0;
}

void MachineSession::Initialize() {
  for (int c = 0; c < channels_; ++c) machines_[c]->operations->Initialize(machines_[c], 0);
}

void MachineSession::WriteValue(int index, uint32_t raw) {
  // Written byte by byte, low byte first, because a word field may sit at an odd offset: 0x1234 is
  // stored as 0x34, 0x12.
  const bool word = ParameterFieldWidth(Parameter(index).type) == 2;
  for (int c = 0; c < channels_; ++c) {
    auto* field = static_cast<uint8_t*>(machines_[c]->values) + fieldOffset_[index];
    field[0] = static_cast<uint8_t>(raw);
    if (word) field[1] = static_cast<uint8_t>(raw >> 8);
  }
}

void MachineSession::Apply() {
  for (int c = 0; c < channels_; ++c) machines_[c]->operations->ApplyParameters(machines_[c]);
}

namespace {

// A machine counts samples in 32 bits; its processing does not depend on where a block is cut.
constexpr uint32_t LongestBlock = 1u << 30;

// A channel's input into its output, where the machine processes it in place.
void CopyInput(const float* input, float* output, uint32_t count) {
  if (input == nullptr) {
    std::memset(output, 0, sizeof(float) * count);
  } else if (input != output) {
    // memmove, since input and output may overlap without being equal.
    std::memmove(output, input, sizeof(float) * count);
  }
}

}  // namespace

void MachineSession::Play(int channel, const float* input, float* output, uint32_t count) {
  CopyInput(input, output, count);
  MachineBase* machine = machines_[channel];
  for (uint32_t done = 0; done < count;) {
    // Comparing what remains, not done + LongestBlock, keeps the sum from wrapping. A count of 3 *
    // 2^30 is played as three parts.
    const uint32_t part = count - done < LongestBlock ? count - done : LongestBlock;
    machine->operations->ProcessBlock(machine, output + done, static_cast<int32_t>(part), ModeInput | ModeOutput);
    done += part;
  }
}

void MachineSession::PlayChannels(const float* const* inputs, float* const* outputs, uint32_t offset, uint32_t count) {
  if (channelsForm_ == nullptr || channels_ < 2) {
    for (int c = 0; c < channels_; ++c) {
      const float* input = inputs != nullptr && inputs[c] != nullptr ? inputs[c] + offset : nullptr;
      Play(c, input, outputs[c] + offset, count);
    }
    return;
  }
  float* samples[MaxChannels];
  for (int c = 0; c < channels_; ++c) {
    // A local copy of the pointers, moved on after each part, leaves the caller's array unchanged.
    samples[c] = outputs[c] + offset;
    CopyInput(inputs != nullptr && inputs[c] != nullptr ? inputs[c] + offset : nullptr, samples[c], count);
  }
  for (uint32_t done = 0; done < count;) {
    const uint32_t part = count - done < LongestBlock ? count - done : LongestBlock;
    channelsForm_(machines_, samples, channels_, static_cast<int32_t>(part), ModeInput | ModeOutput);
    for (int c = 0; c < channels_; ++c) samples[c] += part;
    done += part;
  }
}

}  // namespace yorl::edition

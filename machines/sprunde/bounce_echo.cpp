#include "machines/sprunde/bounce_echo.h"

#include "frame/sse2.h"
#include "frame/x86_nan.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace yorl {

BounceEcho::~BounceEcho() { std::free(ring); }

bool BounceEcho::AcquireStorage() {
  ring = static_cast<float*>(std::malloc(sizeof(float) * RingLength));
  return ring != nullptr;
}

void BounceEcho::Initialize(uint32_t) {
  attenuation = 128;
  delaySamples = 5512;
  writeIndex = 0;
  for (int32_t i = 0; i < RingLength; ++i) ring[i] = 0.0f;
  samplesSinceTiny = RingLength;
  samplesSinceInfinite = RingLength;
  WorkOutTrain();
}

void BounceEcho::ApplyParameters() {
  if (parameterValues.attenuation != attenuationParameter.noValue) {
    attenuation = parameterValues.attenuation;
  }
  if (parameterValues.deltaT != deltaTParameter.noValue) {
    delaySamples = static_cast<int32_t>(parameterValues.deltaT * DeltaTFactor);
  }
  WorkOutTrain();
}

namespace {

// Whether a group of up to EchoGroupLimit samples stores its inputs in the ring before it reads
// its taps. Storing first is needed when a tap reaches into the group itself (a distance below
// the group's width) and allowed when no tap reaches the slots that the group overwrites (every
// distance at most RingLength - EchoGroupLimit); otherwise the taps are read first. Within the
// declared ranges one of the two always holds, since the distances stay below 4 x delaySamples.
enum class GroupOrder { StoreFirst, ReadFirst, Neither };

GroupOrder OrderOf(int32_t nearest, int32_t farthest) {
  if (farthest <= RingLength - EchoGroupLimit) return GroupOrder::StoreFirst;
  if (nearest >= EchoGroupLimit && farthest < RingLength) return GroupOrder::ReadFirst;
  return GroupOrder::Neither;
}

// Tiny samples found with integer operations only, so that no subnormal one meets the arithmetic:
// 1 <= magnitude < TinyBits as magnitude + 2^31 - 1 < 2^31 + TinyBits - 1, in the signed
// comparison that SSE2 has. 16 samples a turn, the exact place then found one by one.
__m128i TinyLanes(const float* samples) {
  const __m128i magnitude = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)),
                                          _mm_set1_epi32(0x7fffffff));
  return _mm_cmplt_epi32(_mm_add_epi32(magnitude, _mm_set1_epi32(0x7fffffff)),
                         _mm_set1_epi32(static_cast<int32_t>(0x80000000u + TinyBits - 1)));
}

bool AnyTinyOf16(const float* samples) {
  const __m128i any = _mm_or_si128(_mm_or_si128(TinyLanes(samples), TinyLanes(samples + 4)),
                                   _mm_or_si128(TinyLanes(samples + 8), TinyLanes(samples + 12)));
  return _mm_movemask_epi8(any) != 0;
}

// The index of the first tiny sample, or `count`.
int32_t FirstTiny(const float* samples, int32_t count) {
  int32_t i = 0;
  while (i + 16 <= count && !AnyTinyOf16(samples + i)) i += 16;
  for (; i < count; ++i) {
    if (IsTiny(samples[i])) return i;
  }
  return count;
}

// The index of the last tiny sample, or -1.
int32_t LastTiny(const float* samples, int32_t count) {
  int32_t end = count;
  while (end >= 16 && !AnyTinyOf16(samples + end - 16)) end -= 16;
  for (int32_t i = end - 1; i >= 0; --i) {
    if (IsTiny(samples[i])) return i;
  }
  return -1;
}

bool IsInfinite(float sample) { return (std::bit_cast<uint32_t>(sample) & 0x7fffffffu) == 0x7f800000u; }

// The index of the last infinite sample, or -1.
[[maybe_unused]] int32_t LastInfinite(const float* samples, int32_t count) {  // ARM only
  for (int32_t i = count - 1; i >= 0; --i) {
    if (IsInfinite(samples[i])) return i;
  }
  return -1;
}

}  // namespace

// The same steps as the per-sample train below, done once: the distances, the running product of
// the gains and the end test d x g <= 1, in the same arithmetic, so that each gain has the same
// bits as the one a per-sample train would form.
void BounceEcho::WorkOutTrain() {
  trainAttenuation = attenuation;
  trainDelaySamples = delaySamples;
  tapCount = 0;
  const float r = static_cast<float>(attenuation) * (1.0f / 256.0f);
  const float d = static_cast<float>(delaySamples);
  double g = 1.0;
  int32_t f = 0;
  int32_t taps = 0;
  do {
    // Longer trains, and trains reaching past the ring, come only from settings above the
    // declared ranges; they stay with the tap-by-tap path.
    if (taps == MaxTaps) return;
    f = delaySamples + static_cast<int32_t>(int64_t{attenuation} * f / 256);
    g = g * r;
    if (f < 0 || f >= RingLength) return;
    tapDistance[taps] = f;
    tapGain[taps] = g;
    tapGainPairs[2 * taps] = tapGainPairs[2 * taps + 1] = g;
    ++taps;
  } while (d * g > 1.0);
  if (OrderOf(tapDistance[0], tapDistance[taps - 1]) != GroupOrder::Neither) tapCount = taps;
}

bool BounceEcho::ProcessBlock(float* samples, int32_t count, int32_t mode) {
  if (mode == 0) return false;
  const bool input = (mode & ModeInput) != 0;
  const bool output = (mode & ModeOutput) != 0;
  // The block's tiny inputs, found before output overwrites them; silence holds none. Recording
  // alone takes its first look as it copies.
  int32_t firstTiny = count;
  if (!output) {
    const uint32_t common = Record(samples, count, input);
    if (input && (common & ExponentBits5And6) != ExponentBits5And6) firstTiny = FirstTiny(samples, count);
  } else if (input && EchoAnyTiny(width, samples, count)) {
    firstTiny = FirstTiny(samples, count);
  }
  const int32_t sinceTiny = samplesSinceTiny;
  if (firstTiny < count) {
    samplesSinceTiny = count - 1 - LastTiny(samples, count);
  } else if (count > 0) {
    samplesSinceTiny = count >= RingLength - sinceTiny ? RingLength : sinceTiny + count;
  }
  // Where x86's NaN must be made by hand, a train that reaches an infinity runs tap by tap: only
  // there can a sum meet infinities of both signs, or a gain of 0 an infinity.
  bool infiniteInBlock = false;
  int32_t sinceInfinite = RingLength;
  if constexpr (InvalidNanDiffersFromX86) {
    sinceInfinite = samplesSinceInfinite;
    const int32_t lastInfinite = input ? LastInfinite(samples, count) : -1;
    infiniteInBlock = lastInfinite >= 0;
    if (infiniteInBlock) {
      samplesSinceInfinite = count - 1 - lastInfinite;
    } else if (count > 0) {
      samplesSinceInfinite = count >= RingLength - sinceInfinite ? RingLength : sinceInfinite + count;
    }
  }
  if (!output) return false;
  // The table follows the settings; this only finds work when they were set from outside.
  if (attenuation != trainAttenuation || delaySamples != trainDelaySamples) WorkOutTrain();
  const bool reachesInfinite =
      InvalidNanDiffersFromX86 && (infiniteInBlock || (tapCount > 0 && tapDistance[tapCount - 1] > sinceInfinite));
  if (tapCount == 0 || reachesInfinite) {
    ProcessTapByTap(samples, count, input);
    return true;
  }
  // Distances only grow along the train.
  const bool storeFirst = OrderOf(tapDistance[0], tapDistance[tapCount - 1]) == GroupOrder::StoreFirst;
  // From `plain` on, the farthest tap no longer reaches the newest tiny sample recorded before the
  // block; up to the first tiny input, no tap reaches one in the block either.
  const int32_t plain = std::clamp(tapDistance[tapCount - 1] - sinceTiny, 0, std::max(firstTiny, 0));
  if (plain > 0) ProcessWithTable(samples, plain, input, storeFirst, true);
  if (firstTiny > plain) ProcessWithTable(samples + plain, firstTiny - plain, input, storeFirst, false);
  if (count > firstTiny) ProcessWithTable(samples + firstTiny, count - firstTiny, input, storeFirst, true);
  return true;
}

// Stores the block's inputs (or silence) at descending positions, as processing would.
// Returns the bits that all the inputs have in common (all ones for silence), taken in the same
// pass as a first look for tiny ones.
uint32_t BounceEcho::Record(const float* samples, int32_t count, bool input) {
  uint32_t common = ~0u;
  int32_t i = 0;
  while (i < count) {
    // Down to position 0 at most, then on from the ring's end.
    const int32_t n = count - i < writeIndex + 1 ? count - i : writeIndex + 1;
    float* at = ring + writeIndex;
    if (input) {
      // Eight at a time, turned round into ring order.
      __m128 all0 = _mm_castsi128_ps(_mm_set1_epi32(-1)), all1 = all0;
      int32_t j = 0;
      for (; j + 8 <= n; j += 8) {
        const __m128 x0 = _mm_loadu_ps(samples + i + j), x1 = _mm_loadu_ps(samples + i + j + 4);
        all0 = _mm_and_ps(all0, x0);
        all1 = _mm_and_ps(all1, x1);
        _mm_storeu_ps(at - j - 3, _mm_shuffle_ps(x0, x0, _MM_SHUFFLE(0, 1, 2, 3)));
        _mm_storeu_ps(at - j - 7, _mm_shuffle_ps(x1, x1, _MM_SHUFFLE(0, 1, 2, 3)));
      }
      alignas(16) uint32_t lanes[4];
      _mm_store_ps(reinterpret_cast<float*>(lanes), _mm_and_ps(all0, all1));
      common &= lanes[0] & lanes[1] & lanes[2] & lanes[3];
      for (; j < n; ++j) {
        common &= std::bit_cast<uint32_t>(samples[i + j]);
        at[-j] = samples[i + j];
      }
    } else {
      for (int32_t j = 0; j < n; ++j) at[-j] = 0.0f;
    }
    i += n;
    writeIndex -= n;
    if (writeIndex < 0) writeIndex += RingLength;
  }
  return common;
}

// The table path. The block is cut into runs in which neither the stored samples nor any tap
// pass the ring's end, so that within a run every position is the run's start position plus a
// fixed offset minus the sample's index: no remainder per tap. A run in which no tap passes the
// end, as most are, reads its offsets from the table itself.
void BounceEcho::ProcessWithTable(float* samples, int32_t count, bool input, bool storeFirst, bool exact) {
  const int32_t taps = tapCount;
  // Beyond 65536 floats (256 KiB) back, the taps read from farther than the second-level cache keeps.
  const bool prefetch = EchoPrefetchFarTrains && tapDistance[taps - 1] >= (1 << 16);
  const EchoKernel kernel = EchoKernelOf(width, input, storeFirst, prefetch, exact);
  int32_t offset[MaxTaps];
  EchoRun run = {nullptr, 0, nullptr, tapDistance, tapGainPairs, taps};
  int32_t i = 0;
  while (i < count) {
    const int32_t start = writeIndex;  // where sample i is stored
    int32_t n = count - i < start + 1 ? count - i : start + 1;
    if (start + tapDistance[taps - 1] < RingLength) {
      run.offset = tapDistance;
    } else {
      for (int32_t k = 0; k < taps; ++k) {
        const int32_t reach = start + tapDistance[k];
        if (reach >= RingLength) {
          offset[k] = tapDistance[k] - RingLength;
          if (reach - RingLength + 1 < n) n = reach - RingLength + 1;
        } else {
          offset[k] = tapDistance[k];
        }
      }
      run.offset = offset;
    }
    run.samples = samples + i;
    run.count = n;
    run.at = ring + start;
    kernel(run);

    i += n;
    writeIndex = start - n;
    if (writeIndex < 0) writeIndex += RingLength;
  }
}

// The train worked out afresh for every sample, tap by tap, each position taken modulo the ring:
// for trains the table does not hold. Widened and rounded exactly, whatever the samples.
void BounceEcho::ProcessTapByTap(float* samples, int32_t count, bool input) {
  for (int32_t i = 0; i < count; ++i) {
    const float x = input ? samples[i] : 0.0f;
    ring[writeIndex] = x;
    if (--writeIndex < 0) writeIndex = RingLength - 1;

    // Spacing and gain both shrink by r at every tap; the train ends once the next spacing,
    // d * g, is one sample or less.
    const float r = static_cast<float>(attenuation) * (1.0f / 256.0f);
    const float d = static_cast<float>(delaySamples);
    double a = WidenExactly(x);
    double g = 1.0;
    int32_t f = 0;
    do {
      // Only above the declared attenuations (193..254) could attenuation * f pass 2^31; there
      // the distances may also pass the ring's length (though never 128 x 88200) and are taken
      // modulo it.
      f = delaySamples + static_cast<int32_t>(int64_t{attenuation} * f / 256);
      g = g * r;
      a = X86Add(a, X86Multiply(g, WidenExactly(ring[(writeIndex + 1 + f) % RingLength])));
    } while (d * g > 1.0);
    samples[i] = NarrowExactly(a);
  }
}

void BounceEcho::RunCommand(int32_t) { services->operations->ShowMessage(services, aboutText); }

const char* BounceEcho::ParameterText(int32_t parameterIndex, int32_t) {
  if (parameterIndex == 0) {
    return FormatValueText(static_cast<double>(delaySamples) / timing->samplesPerTick, 1, " ticks");
  }
  if (parameterIndex == 1) return FormatValueText(attenuation * 0.390625, 1, "%");
  return nullptr;
}

}  // namespace yorl

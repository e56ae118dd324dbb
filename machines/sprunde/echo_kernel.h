// The echo's tap arithmetic at the widest vectors the processor has, chosen at run time.
//
// Every width gives the same bits: each output sample is its input widened to double plus its
// taps in train order, each a widened ring float times the tap's double gain, one multiply and
// one add per tap (never fused), rounded to float once. Wider vectors only work out more
// consecutive output samples at once.
//
// Each width also has an exact kernel, with the same bits, for trains that read tiny samples
// (below): it never hands a subnormal float to the arithmetic and never rounds a sum into the
// subnormal range, since many processors take a slow assist for each such operand or result. A
// subnormal float is widened from its integer fraction, times 2^-149; a sum below the smallest
// normal float is rounded to its float with integer steps. Everything in between stays normal in
// double: every gain is 0 or above 2^-25, so a product is 0 or above 2^-174, and every sum of them
// a multiple of 2^-226.
#pragma once

#include <bit>
#include <cstdint>

namespace yorl {

// Doubles per vector register: SSE2 and AVX on x86; elsewhere SSE2's code on NEON (ARM) or
// SIMD128 (WebAssembly).
#if defined(__SSE2__)
enum class EchoWidth : int32_t { Sse2 = 2, Avx = 4 };
inline constexpr EchoWidth EchoWidths[] = {EchoWidth::Avx, EchoWidth::Sse2};  // the widest first
#else
enum class EchoWidth : int32_t { Sse2 = 2 };
inline constexpr EchoWidth EchoWidths[] = {EchoWidth::Sse2};
#endif

// The widest width this processor and its operating system support (AVX needs the system to save
// the wide registers, which XGETBV tells), found once and then remembered.
EchoWidth WidestEchoWidth();
bool EchoWidthAvailable(EchoWidth width);
// "sse2", "avx", "neon" or "simd128".
const char* EchoWidthName(EchoWidth width);

// The most consecutive output samples that one group of any width works out together. A group
// stores its inputs in the ring either before or after it reads its taps, which decides how near
// and how far a train's taps may reach (BounceEcho checks this against the train).
#if defined(__x86_64__)
inline constexpr int32_t EchoGroupLimit = 48;
#else
inline constexpr int32_t EchoGroupLimit = 24;
#endif

// One run of consecutive output samples in which neither the stored samples nor any tap pass the
// ring's end. Sample j of the run is stored at `at - j`; its tap k is read at `at - j + offset[k]`
// with gain `gainPairs[2 k]` (each gain is held twice, so that two lanes load it at once).
struct EchoRun {
  float* samples;  // `count` inputs, replaced by the outputs
  int32_t count;
  float* at;
  const int32_t* offset;
  const double* gainPairs;
  int32_t taps;
};

// How far ahead, in bytes down the ring, a prefetching kernel has each tap's data fetched.
inline constexpr uintptr_t EchoPrefetchBytes = 2048;
// Whether the machine prefetches for far trains. Measured: a gain on x86-64 (groups of 48 samples,
// three lines per tap and group), none on 32-bit x86 (groups of 24, so a prefetch for every 96
// bytes of each tap's data instead of every 192).
#if defined(__x86_64__)
inline constexpr bool EchoPrefetchFarTrains = true;
#else
inline constexpr bool EchoPrefetchFarTrains = false;
#endif

using EchoKernel = void (*)(const EchoRun& run);

// A tiny sample: not zero, and below 2^-48 in magnitude (every subnormal float is one). A train
// that reads no tiny sample, over an input that is not tiny, sums to 0 or to at least 2^-125: with
// each gain 0 or above 2^-25, every product is 0 or above 2^-73 and so a multiple of 2^-125, and
// so is every sum of them and of the input. Such a train runs the plain kernel, which then never
// meets a subnormal operand and never rounds into the subnormal range.
inline constexpr uint32_t TinyBits = 0x27800000;  // 2^-48
inline bool IsTiny(float sample) { return (std::bit_cast<uint32_t>(sample) & 0x7fffffffu) - 1u < TinyBits - 1u; }

// When every sample has bits 5 and 6 of its exponent set (as noise and music mostly do), each is at
// least 2^-31 in magnitude or not below 2^97: none is tiny, nor zero. An AND of the samples tells.
inline constexpr uint32_t ExponentBits5And6 = 0x30000000;

// Whether any of `count` samples is tiny, in the instructions of `width` (as for its kernel) and
// with integer operations only, so that no subnormal sample meets the arithmetic.
bool EchoAnyTiny(EchoWidth width, const float* samples, int32_t count);

// `value` widened exactly with no subnormal operand: a subnormal one from its integer fraction.
inline double WidenExactly(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if ((bits & 0x7fffffffu) - 1u < 0x007fffffu) [[unlikely]] {
    const double magnitude = static_cast<int32_t>(bits & 0x007fffffu) * 0x1p-149;
    return (bits >> 31) != 0 ? -magnitude : magnitude;
  }
  return value;
}

// Its last bit is worth 2^-149, the step of the subnormal floats, and its low word is 0: added to
// a magnitude below 2^-126 it rounds it to its float (to nearest, ties to even), and the low word
// of the result is that float's bits. 2^23 steps is the smallest normal float, where the
// fraction's carry sets the exponent.
inline constexpr double SubnormalRounder = 0x1.8p-97;

// `sum` rounded to the nearest float; one below the smallest normal float from integer steps.
inline float NarrowExactly(double sum) {
  const uint64_t bits = std::bit_cast<uint64_t>(sum);
  const uint64_t magnitude = bits & 0x7fffffffffffffffu;
  if (magnitude >= 0x3810000000000000u) [[likely]] return static_cast<float>(sum);  // 2^-126, NaN too
  const double shifted = std::bit_cast<double>(magnitude) + SubnormalRounder;
  const uint32_t steps = static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted));
  return std::bit_cast<float>(steps | static_cast<uint32_t>(bits >> 32 & 0x80000000u));
}

// The kernel of a width: with `input` the samples are the inputs, otherwise silence is; with
// `storeFirst` a group stores its inputs before it reads its taps (needed when a tap lies within
// EchoGroupLimit of the sample), otherwise after (needed when a tap lies within EchoGroupLimit of
// the ring's length). With `prefetch` each group has the first-level cache fetch what its taps
// read a few groups later: for trains reaching farther back than the second-level cache holds,
// whose many streams the processor's own prefetching does not all follow. With `exact`, the exact
// kernel. A width the processor lacks gives the SSE2 kernel.
EchoKernel EchoKernelOf(EchoWidth width, bool input, bool storeFirst, bool prefetch, bool exact);

}  // namespace yorl

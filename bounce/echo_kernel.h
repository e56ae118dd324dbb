// The echo's tap arithmetic at the widest vectors the processor has, chosen at run time.
//
// Every width gives the same bits: each output sample is its input widened to double plus its
// taps in train order, each a widened ring float times the tap's double gain, one multiply and
// one add per tap (never fused), rounded to float once. Wider vectors only work out more
// consecutive output samples at once.
#pragma once

#include <cstdint>

namespace yorl {

// Doubles per vector register.
enum class EchoWidth : int32_t { Sse2 = 2, Avx = 4 };

// The widest width this processor and its operating system support (AVX needs the system to save
// the wide registers, which XGETBV tells), found once and then remembered.
EchoWidth WidestEchoWidth();
bool EchoWidthAvailable(EchoWidth width);
// "sse2" or "avx".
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

// The kernel of a width: with `input` the samples are the inputs, otherwise silence is; with
// `storeFirst` a group stores its inputs before it reads its taps (needed when a tap lies within
// EchoGroupLimit of the sample), otherwise after (needed when a tap lies within EchoGroupLimit of
// the ring's length). With `prefetch` each group has the first-level cache fetch what its taps
// read a few groups later: for trains reaching farther back than the second-level cache holds,
// whose many streams the processor's own prefetching does not all follow. A width the processor
// lacks gives the SSE2 kernel.
EchoKernel EchoKernelOf(EchoWidth width, bool input, bool storeFirst, bool prefetch);

}  // namespace yorl

#include "machines/sprunde/echo_kernel.h"

#include <atomic>
#include <bit>

// On x86 the widths are SSE2 and AVX. Elsewhere the SSE2 width only, its intrinsics SIMDe's
// (frame/sse2.h): NEON on ARM, SIMD128 in WebAssembly.
#include "frame/sse2.h"
#if defined(__SSE2__)
#include <cpuid.h>
#include <immintrin.h>
#endif

// Each width's code is compiled for its own instruction set only, so that the plug-in still runs
// on processors with SSE2 alone. Groups are inlined into their run; on 32-bit x86, where a caller
// may leave the stack only 4-byte aligned, each run aligns its own frame for whatever it spills.
#define YORL_ECHO_INLINE inline __attribute__((always_inline))
#if defined(__i386__)
#define YORL_ECHO_ENTRY __attribute__((force_align_arg_pointer))
#else
#define YORL_ECHO_ENTRY
#endif

namespace yorl {
namespace {

#if defined(__SSE2__)
#define YORL_SSE2 __attribute__((target("sse2")))
#define YORL_AVX __attribute__((target("avx")))
#else
#define YORL_SSE2
#endif

// Of four floats, the integer fraction of each subnormal one, 0 for the others: integer
// operations only, so that no subnormal float meets the arithmetic. 0 < magnitude < 2^23 is
// tested as magnitude + 2^31 - 1 < 2^31 + 2^23 - 1, in the signed comparison that SSE2 has.
YORL_SSE2 YORL_ECHO_INLINE __m128i SubnormalFractions(__m128 x) {
  const __m128i magnitude = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
  const __m128i biased = _mm_add_epi32(magnitude, _mm_set1_epi32(0x7fffffff));
  return _mm_and_si128(_mm_cmplt_epi32(biased, _mm_set1_epi32(static_cast<int32_t>(0x807fffffu))), magnitude);
}

// The operations of each width. A group holds its sums in GroupQuads x 4 / Doubles registers,
// leaving two for a tap's gain and the widened floats: 6 of the 8 registers on 32-bit x86, 8 or
// 12 of the 16 on x86-64 (and 8 of the 16 or more of NEON and of V8's SIMD128 on x86-64).
struct Sse2Lanes {
  using Vector = __m128d;
  static constexpr int Doubles = 2;
#if defined(__i386__)
  static constexpr int GroupQuads = 3;
#else
  static constexpr int GroupQuads = 4;
#endif
  // Two consecutive floats widened. GCC keeps the 64-bit load apart from the conversion when given
  // the intrinsics; reading the pair straight from memory in the conversion saves an instruction
  // per pair, which is measurably faster in the tap loop.
  YORL_SSE2 static Vector Widen(const float* p) {
#if defined(__GNUC__) && defined(__SSE2__)
    struct Pair {
      float v[2];
    };
    __m128d w;
    __asm__("cvtps2pd %1, %0" : "=x"(w) : "m"(*reinterpret_cast<const Pair*>(p)));
    return w;
#else
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
#endif
  }
  YORL_SSE2 static Vector Gain(const double* pair) { return _mm_loadu_pd(pair); }
  YORL_SSE2 static Vector Add(Vector a, Vector b) { return _mm_add_pd(a, b); }
  YORL_SSE2 static Vector Multiply(Vector a, Vector b) { return _mm_mul_pd(a, b); }
  YORL_SSE2 static void WidenQuad(__m128 x, Vector* a) {
    a[0] = _mm_cvtps_pd(x);
    a[1] = _mm_cvtps_pd(_mm_movehl_ps(x, x));
  }
  YORL_SSE2 static __m128 NarrowQuad(const Vector* a) { return _mm_movelh_ps(_mm_cvtpd_ps(a[0]), _mm_cvtpd_ps(a[1])); }

  // The exact kernel's group, smaller: its widening needs several registers of its own.
#if defined(__i386__)
  static constexpr int ExactGroupQuads = 1;
#else
  static constexpr int ExactGroupQuads = 2;
#endif
  YORL_SSE2 static void WidenQuadExactly(__m128 x, Vector* a) {
    const __m128i fraction = SubnormalFractions(x);
    const __m128 rest = _mm_castsi128_ps(_mm_xor_si128(_mm_castps_si128(x), fraction));
    const __m128d step = _mm_set1_pd(0x1p-149);
    a[0] = _mm_or_pd(_mm_cvtps_pd(rest), _mm_mul_pd(_mm_cvtepi32_pd(fraction), step));
    a[1] = _mm_or_pd(_mm_cvtps_pd(_mm_movehl_ps(rest, rest)),
                     _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(fraction, _MM_SHUFFLE(3, 2, 3, 2))), step));
  }
  // Below the smallest normal float exactly when the high word of the magnitude is below 2^-126's;
  // compared as integers, since SSE2's ordered comparisons of doubles flag a NaN as invalid.
  YORL_SSE2 static __m128 NarrowQuadExactly(const Vector* a) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d magnitude0 = _mm_andnot_pd(sign, a[0]), magnitude1 = _mm_andnot_pd(sign, a[1]);
    const __m128i high = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(magnitude0), _mm_castpd_ps(magnitude1), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i tiny = _mm_cmplt_epi32(high, _mm_set1_epi32(0x38100000));
    const __m128d tiny0 = _mm_castsi128_pd(_mm_unpacklo_epi32(tiny, tiny));
    const __m128d tiny1 = _mm_castsi128_pd(_mm_unpackhi_epi32(tiny, tiny));
    return _mm_movelh_ps(NarrowExactly(a[0], _mm_and_pd(tiny0, magnitude0)),
                         NarrowExactly(a[1], _mm_and_pd(tiny1, magnitude1)));
  }

 private:
  // Two sums in the low half: the rounded sum where it is normal, and its integer steps where its
  // magnitude `tinyMagnitude` is not 0.
  YORL_SSE2 static __m128 NarrowExactly(__m128d sum, __m128d tinyMagnitude) {
    const __m128 narrowed = _mm_cvtpd_ps(_mm_xor_pd(sum, tinyMagnitude));  // tiny ones: zeros of their sign
    const __m128 steps = _mm_castpd_ps(_mm_add_pd(tinyMagnitude, _mm_set1_pd(SubnormalRounder)));
    return _mm_or_ps(narrowed, _mm_shuffle_ps(steps, steps, _MM_SHUFFLE(2, 0, 2, 0)));
  }
};

namespace sse2 {
using Lanes = Sse2Lanes;
#define YORL_ECHO_TARGET YORL_SSE2
#include "machines/sprunde/echo_kernel_width.inc"
#undef YORL_ECHO_TARGET
}  // namespace sse2

// A first look that costs one AND per vector of samples (ExponentBits5And6); where it leaves the
// question open, the closer look below decides.

YORL_SSE2 bool SurelyNoneTinySse2(const float* samples, int32_t count) {
  __m128 all0 = _mm_castsi128_ps(_mm_set1_epi32(-1)), all1 = all0, all2 = all0, all3 = all0;
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    all0 = _mm_and_ps(all0, _mm_loadu_ps(samples + i));
    all1 = _mm_and_ps(all1, _mm_loadu_ps(samples + i + 4));
    all2 = _mm_and_ps(all2, _mm_loadu_ps(samples + i + 8));
    all3 = _mm_and_ps(all3, _mm_loadu_ps(samples + i + 12));
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_ps(reinterpret_cast<float*>(lanes), _mm_and_ps(_mm_and_ps(all0, all1), _mm_and_ps(all2, all3)));
  uint32_t common = lanes[0] & lanes[1] & lanes[2] & lanes[3];
  for (; i < count; ++i) common &= std::bit_cast<uint32_t>(samples[i]);
  return (common & ExponentBits5And6) == ExponentBits5And6;
}

// The least of 2 x magnitude - 1 over the samples, in which 0 becomes the largest: below
// 2 x TinyBits - 1 exactly when a sample is tiny. AVX has SSE4.1's unsigned minimum; SSE2 has it
// for bytes only, so the high byte of each is taken, the others set to 0xff, and the test also
// takes a magnitude of TinyBits itself (the plain kernel is still exact for it, only slower).
YORL_SSE2 bool AnyTinySse2(const float* samples, int32_t count) {
  const __m128i one = _mm_set1_epi32(1), others = _mm_set1_epi32(0x00ffffff);
  __m128i least0 = _mm_set1_epi32(-1), least1 = least0;
  auto high = [&](const float* p) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_or_si128(_mm_sub_epi32(_mm_slli_epi32(bits, 1), one), others);
  };
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    least0 = _mm_min_epu8(least0, high(samples + i));
    least1 = _mm_min_epu8(least1, high(samples + i + 4));
  }
  const __m128i least = _mm_min_epu8(least0, least1);
  const __m128i limit = _mm_set1_epi8(static_cast<char>((2 * TinyBits - 1) >> 24));
  bool any = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(least, limit), least)) != 0xffff;
  for (; i < count; ++i) any |= IsTiny(samples[i]);
  return any;
}

#if defined(__SSE2__)
struct AvxLanes {
  using Vector = __m256d;
  static constexpr int Doubles = 4;
#if defined(__x86_64__)
  static constexpr int GroupQuads = 12;
#else
  static constexpr int GroupQuads = 6;
#endif
  YORL_AVX static Vector Widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  YORL_AVX static Vector Gain(const double* pair) { return _mm256_broadcast_sd(pair); }
  YORL_AVX static Vector Add(Vector a, Vector b) { return _mm256_add_pd(a, b); }
  YORL_AVX static Vector Multiply(Vector a, Vector b) { return _mm256_mul_pd(a, b); }
  YORL_AVX static void WidenQuad(__m128 x, Vector* a) { a[0] = _mm256_cvtps_pd(x); }
  YORL_AVX static __m128 NarrowQuad(const Vector* a) { return _mm256_cvtpd_ps(a[0]); }

#if defined(__x86_64__)
  static constexpr int ExactGroupQuads = 4;
#else
  static constexpr int ExactGroupQuads = 2;
#endif
  YORL_AVX static void WidenQuadExactly(__m128 x, Vector* a) {
    const __m128i fraction = SubnormalFractions(x);
    const __m128 rest = _mm_castsi128_ps(_mm_xor_si128(_mm_castps_si128(x), fraction));
    a[0] = _mm256_or_pd(_mm256_cvtps_pd(rest), _mm256_mul_pd(_mm256_cvtepi32_pd(fraction), _mm256_set1_pd(0x1p-149)));
  }
  YORL_AVX static __m128 NarrowQuadExactly(const Vector* a) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), a[0]);
    const __m256d tiny = _mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p-126), _CMP_LT_OQ);
    const __m256d tinyMagnitude = _mm256_and_pd(tiny, magnitude);
    const __m128 narrowed = _mm256_cvtpd_ps(_mm256_xor_pd(a[0], tinyMagnitude));
    const __m256d steps = _mm256_add_pd(tinyMagnitude, _mm256_set1_pd(SubnormalRounder));
    const __m128 low = _mm_castpd_ps(_mm256_castpd256_pd128(steps)), high = _mm_castpd_ps(_mm256_extractf128_pd(steps, 1));
    return _mm_or_ps(narrowed, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
  }
};

// GCC and Clang leave the upper halves of the wide registers clean (VZEROUPPER) on leaving any
// function that used them, so the host's own SSE code pays no transition.
namespace avx {
using Lanes = AvxLanes;
#define YORL_ECHO_TARGET YORL_AVX
#include "machines/sprunde/echo_kernel_width.inc"
#undef YORL_ECHO_TARGET
}  // namespace avx

YORL_AVX bool SurelyNoneTinyAvx(const float* samples, int32_t count) {
  __m256 all0 = _mm256_castsi256_ps(_mm256_set1_epi32(-1)), all1 = all0, all2 = all0, all3 = all0;
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    all0 = _mm256_and_ps(all0, _mm256_loadu_ps(samples + i));
    all1 = _mm256_and_ps(all1, _mm256_loadu_ps(samples + i + 8));
    all2 = _mm256_and_ps(all2, _mm256_loadu_ps(samples + i + 16));
    all3 = _mm256_and_ps(all3, _mm256_loadu_ps(samples + i + 24));
  }
  const __m256 all = _mm256_and_ps(_mm256_and_ps(all0, all1), _mm256_and_ps(all2, all3));
  alignas(16) uint32_t lanes[4];
  _mm_store_ps(reinterpret_cast<float*>(lanes), _mm_and_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1)));
  uint32_t common = lanes[0] & lanes[1] & lanes[2] & lanes[3];
  for (; i < count; ++i) common &= std::bit_cast<uint32_t>(samples[i]);
  return (common & ExponentBits5And6) == ExponentBits5And6;
}

YORL_AVX bool AnyTinyAvx(const float* samples, int32_t count) {
  const __m128i one = _mm_set1_epi32(1);
  __m128i least0 = _mm_set1_epi32(-1), least1 = least0;
  auto twiceLess1 = [&](const float* p) {
    return _mm_sub_epi32(_mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 1), one);
  };
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    least0 = _mm_min_epu32(least0, twiceLess1(samples + i));
    least1 = _mm_min_epu32(least1, twiceLess1(samples + i + 4));
  }
  __m128i least = _mm_min_epu32(least0, least1);
  least = _mm_min_epu32(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
  least = _mm_min_epu32(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
  bool any = static_cast<uint32_t>(_mm_cvtsi128_si32(least)) < 2 * TinyBits - 1;
  for (; i < count; ++i) any |= IsTiny(samples[i]);
  return any;
}

EchoWidth DetectWidth() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return EchoWidth::Sse2;
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((ecx & (osxsave | avx)) != (osxsave | avx)) return EchoWidth::Sse2;
  // The operating system saves the SSE and AVX state (bits 1 and 2 of XCR0).
  unsigned xcr0 = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  return (xcr0 & 6u) == 6u ? EchoWidth::Avx : EchoWidth::Sse2;
}

#endif

}  // namespace

#if defined(__SSE2__)
namespace {
std::atomic<int32_t> widest{0};
}  // namespace

EchoWidth WidestEchoWidth() {
  int32_t found = widest.load(std::memory_order_relaxed);
  if (found == 0) {
    found = static_cast<int32_t>(DetectWidth());
    widest.store(found, std::memory_order_relaxed);
  }
  return static_cast<EchoWidth>(found);
}

bool EchoWidthAvailable(EchoWidth width) {
  return width == EchoWidth::Sse2 || (width == EchoWidth::Avx && WidestEchoWidth() == EchoWidth::Avx);
}

bool EchoAnyTiny(EchoWidth width, const float* samples, int32_t count) {
  if (width == EchoWidth::Avx && EchoWidthAvailable(width)) {
    return !SurelyNoneTinyAvx(samples, count) && AnyTinyAvx(samples, count);
  }
  return !SurelyNoneTinySse2(samples, count) && AnyTinySse2(samples, count);
}

const char* EchoWidthName(EchoWidth width) { return width == EchoWidth::Avx ? "avx" : "sse2"; }

EchoKernel EchoKernelOf(EchoWidth width, bool input, bool storeFirst, bool prefetch, bool exact) {
  if (width == EchoWidth::Avx && EchoWidthAvailable(width)) return avx::KernelOf(input, storeFirst, prefetch, exact);
  return sse2::KernelOf(input, storeFirst, prefetch, exact);
}

#else
// One width: NEON and SIMD128 are part of every processor and engine that these builds run on.
EchoWidth WidestEchoWidth() { return EchoWidth::Sse2; }
bool EchoWidthAvailable(EchoWidth width) { return width == EchoWidth::Sse2; }
bool EchoAnyTiny(EchoWidth, const float* samples, int32_t count) {
  return !SurelyNoneTinySse2(samples, count) && AnyTinySse2(samples, count);
}
#if defined(__wasm__)
const char* EchoWidthName(EchoWidth) { return "simd128"; }
#else
const char* EchoWidthName(EchoWidth) { return "neon"; }
#endif
EchoKernel EchoKernelOf(EchoWidth, bool input, bool storeFirst, bool prefetch, bool exact) {
  return sse2::KernelOf(input, storeFirst, prefetch, exact);
}
#endif

}  // namespace yorl

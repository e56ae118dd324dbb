#include "machines/sprunde/echo_kernel.h"

#include <atomic>
#include <bit>

// On x86 the widths are SSE2 and AVX; in WebAssembly (the web build) SIMD128. The quads of floats
// that every width turns round and stores are SSE's __m128, which the web build has on SIMD128
// (web/sse2/).
#if defined(__wasm_simd128__)
#include <emmintrin.h>
#include <wasm_simd128.h>
#elif defined(__SSE2__)
#include <cpuid.h>
#include <immintrin.h>
#else
#error "the echo kernel needs SSE2 (every x86 build compiles with -msse2) or WebAssembly SIMD128"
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

#if defined(__wasm__)
#define YORL_SSE2
#define YORL_SIMD128
#else
#define YORL_SSE2 __attribute__((target("sse2")))
#define YORL_AVX __attribute__((target("avx")))
#endif

// Of four floats, the integer fraction of each subnormal one, 0 for the others: integer
// operations only, so that no subnormal float meets the arithmetic. 0 < magnitude < 2^23 is
// tested as magnitude + 2^31 - 1 < 2^31 + 2^23 - 1, in the signed comparison that SSE2 has.
YORL_SSE2 YORL_ECHO_INLINE __m128i SubnormalFractions(__m128 x) {
  const __m128i magnitude = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
  const __m128i biased = _mm_add_epi32(magnitude, _mm_set1_epi32(0x7fffffff));
  return _mm_and_si128(_mm_cmplt_epi32(biased, _mm_set1_epi32(static_cast<int32_t>(0x807fffffu))), magnitude);
}

#if !defined(__wasm__)
// The operations of each width. A group holds its sums in GroupQuads x 4 / Doubles registers,
// leaving two for a tap's gain and the widened floats: 6 of the 8 registers on 32-bit x86, 8 or
// 12 of the 16 on x86-64.
struct Sse2Lanes {
  using Vector = __m128d;
  static constexpr int Doubles = 2;
#if defined(__x86_64__)
  static constexpr int GroupQuads = 4;
#else
  static constexpr int GroupQuads = 3;
#endif
  // Two consecutive floats widened. GCC keeps the 64-bit load apart from the conversion when given
  // the intrinsics; reading the pair straight from memory in the conversion saves an instruction
  // per pair, which is measurably faster in the tap loop.
  YORL_SSE2 static Vector Widen(const float* p) {
#if defined(__GNUC__)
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
#if defined(__x86_64__)
  static constexpr int ExactGroupQuads = 2;
#else
  static constexpr int ExactGroupQuads = 1;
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

namespace sse2 {
using Lanes = Sse2Lanes;
#define YORL_ECHO_TARGET YORL_SSE2
#include "machines/sprunde/echo_kernel_width.inc"
#undef YORL_ECHO_TARGET
}  // namespace sse2

// GCC and Clang leave the upper halves of the wide registers clean (VZEROUPPER) on leaving any
// function that used them, so the host's own SSE code pays no transition.
namespace avx {
using Lanes = AvxLanes;
#define YORL_ECHO_TARGET YORL_AVX
#include "machines/sprunde/echo_kernel_width.inc"
#undef YORL_ECHO_TARGET
}  // namespace avx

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

#else  // WebAssembly

// SIMD128 has two doubles to a register, as SSE2, and 16 registers in V8's x86-64 code: four
// quads of sums, as SSE2 on x86-64. Its comparisons of doubles raise no flags, and its arithmetic
// is IEEE's, rounded to nearest, never fused (V8 on x86-64 gives each as the SSE2 or AVX instruction).
struct Simd128Lanes {
  using Vector = v128_t;
  static constexpr int Doubles = 2;
  static constexpr int GroupQuads = 4;
  YORL_SIMD128 static Vector Widen(const float* p) { return wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(p)); }
  YORL_SIMD128 static Vector Gain(const double* pair) { return wasm_v128_load(pair); }
  YORL_SIMD128 static Vector Add(Vector a, Vector b) { return wasm_f64x2_add(a, b); }
  YORL_SIMD128 static Vector Multiply(Vector a, Vector b) { return wasm_f64x2_mul(a, b); }
  YORL_SIMD128 static void WidenQuad(__m128 x, Vector* a) {
    const v128_t v = (v128_t)x;
    a[0] = wasm_f64x2_promote_low_f32x4(v);
    a[1] = wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(v, v, 2, 3, 2, 3));
  }
  YORL_SIMD128 static __m128 NarrowQuad(const Vector* a) {
    return (__m128)wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(a[0]), wasm_f32x4_demote_f64x2_zero(a[1]), 0, 1, 4, 5);
  }

  static constexpr int ExactGroupQuads = 2;
  YORL_SIMD128 static void WidenQuadExactly(__m128 x, Vector* a) {
    const v128_t fraction = (v128_t)SubnormalFractions(x);
    const v128_t rest = wasm_v128_xor((v128_t)x, fraction);
    const v128_t step = wasm_f64x2_const_splat(0x1p-149);
    a[0] = wasm_v128_or(wasm_f64x2_promote_low_f32x4(rest), wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(fraction), step));
    a[1] = wasm_v128_or(wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(rest, rest, 2, 3, 2, 3)),
                        wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(fraction, fraction, 2, 3, 2, 3)), step));
  }
  YORL_SIMD128 static __m128 NarrowQuadExactly(const Vector* a) {
    const v128_t sign = wasm_f64x2_const_splat(-0.0);
    const v128_t tiny0 = TinyMagnitude(wasm_v128_andnot(a[0], sign));
    const v128_t tiny1 = TinyMagnitude(wasm_v128_andnot(a[1], sign));
    const v128_t narrowed = wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(wasm_v128_xor(a[0], tiny0)),
                                               wasm_f32x4_demote_f64x2_zero(wasm_v128_xor(a[1], tiny1)), 0, 1, 4, 5);
    const v128_t rounder = wasm_f64x2_const_splat(SubnormalRounder);
    const v128_t steps = wasm_i32x4_shuffle(wasm_f64x2_add(tiny0, rounder), wasm_f64x2_add(tiny1, rounder), 0, 2, 4, 6);
    return (__m128)wasm_v128_or(narrowed, steps);
  }

 private:
  // The magnitude where it is below the smallest normal float, 0 elsewhere (a NaN too).
  YORL_SIMD128 static v128_t TinyMagnitude(v128_t magnitude) {
    return wasm_v128_and(wasm_f64x2_lt(magnitude, wasm_f64x2_const_splat(0x1p-126)), magnitude);
  }
};

namespace simd128 {
using Lanes = Simd128Lanes;
#define YORL_ECHO_TARGET YORL_SIMD128
#include "machines/sprunde/echo_kernel_width.inc"
#undef YORL_ECHO_TARGET
}  // namespace simd128

// As SSE2's first look, and the closer one as AVX's, SIMD128 having the unsigned minimum.
bool SurelyNoneTinySimd128(const float* samples, int32_t count) {
  v128_t all0 = wasm_i32x4_const_splat(-1), all1 = all0, all2 = all0, all3 = all0;
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    all0 = wasm_v128_and(all0, wasm_v128_load(samples + i));
    all1 = wasm_v128_and(all1, wasm_v128_load(samples + i + 4));
    all2 = wasm_v128_and(all2, wasm_v128_load(samples + i + 8));
    all3 = wasm_v128_and(all3, wasm_v128_load(samples + i + 12));
  }
  const v128_t all = wasm_v128_and(wasm_v128_and(all0, all1), wasm_v128_and(all2, all3));
  uint32_t common = wasm_u32x4_extract_lane(all, 0) & wasm_u32x4_extract_lane(all, 1) &
                    wasm_u32x4_extract_lane(all, 2) & wasm_u32x4_extract_lane(all, 3);
  for (; i < count; ++i) common &= std::bit_cast<uint32_t>(samples[i]);
  return (common & ExponentBits5And6) == ExponentBits5And6;
}

bool AnyTinySimd128(const float* samples, int32_t count) {
  const v128_t one = wasm_i32x4_const_splat(1);
  v128_t least0 = wasm_i32x4_const_splat(-1), least1 = least0;
  auto twiceLess1 = [&](const float* p) { return wasm_i32x4_sub(wasm_i32x4_shl(wasm_v128_load(p), 1), one); };
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    least0 = wasm_u32x4_min(least0, twiceLess1(samples + i));
    least1 = wasm_u32x4_min(least1, twiceLess1(samples + i + 4));
  }
  v128_t least = wasm_u32x4_min(least0, least1);
  least = wasm_u32x4_min(least, wasm_i32x4_shuffle(least, least, 2, 3, 0, 1));
  least = wasm_u32x4_min(least, wasm_i32x4_shuffle(least, least, 1, 0, 3, 2));
  bool any = wasm_u32x4_extract_lane(least, 0) < 2 * TinyBits - 1;
  for (; i < count; ++i) any |= IsTiny(samples[i]);
  return any;
}

#endif

#if defined(__wasm__)
}  // namespace

// One width in WebAssembly: SIMD128 is part of the module, so every engine that loads it has it.
EchoWidth WidestEchoWidth() { return EchoWidth::Simd128; }
bool EchoWidthAvailable(EchoWidth width) { return width == EchoWidth::Simd128; }
bool EchoAnyTiny(EchoWidth, const float* samples, int32_t count) {
  return !SurelyNoneTinySimd128(samples, count) && AnyTinySimd128(samples, count);
}
const char* EchoWidthName(EchoWidth) { return "simd128"; }
EchoKernel EchoKernelOf(EchoWidth, bool input, bool storeFirst, bool prefetch, bool exact) {
  return simd128::KernelOf(input, storeFirst, prefetch, exact);
}
#else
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

#endif

}  // namespace yorl

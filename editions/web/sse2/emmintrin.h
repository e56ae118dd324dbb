// The SSE and SSE2 intrinsics that the machines' sources use, on WebAssembly SIMD128, for the web
// build only (first on its include path, in place of the compiler's x86 headers). Each is the
// SIMD128 operation with the same result bit for bit: bitwise and integer operations, float and
// double conversions rounded to nearest, additions and multiplications never fused.
#pragma once

#if !defined(__wasm_simd128__)
#error "this header is for the web build (WebAssembly with SIMD128) only"
#endif

#include <wasm_simd128.h>

// Casts between these 16-byte vector types, and to and from v128_t, keep the bits and convert no
// values, which every wrapper below relies on. The element type of __m128i fixes no lane width:
// each integer intrinsic picks its own by the SIMD128 operation it calls.
typedef float __m128 __attribute__((__vector_size__(16), __aligned__(16)));
typedef double __m128d __attribute__((__vector_size__(16), __aligned__(16)));
typedef long long __m128i __attribute__((__vector_size__(16), __aligned__(16)));

#define YORL_SSE2_ON_WASM static __inline__ __attribute__((__always_inline__, __nodebug__))
// Stays defined past the end of the header, unlike YORL_SSE2_ON_WASM, because the shuffle macros
// expand it where they are used.
#define YORL_V(x) ((v128_t)(x))

// Two bits per result lane, with w choosing for lane 0: _MM_SHUFFLE(3, 2, 1, 0) is 0xE4 and keeps
// the order, _MM_SHUFFLE(0, 1, 2, 3) is 0x1B and reverses it.
#define _MM_SHUFFLE(z, y, x, w) (((z) << 6) | ((y) << 4) | ((x) << 2) | (w))
#define _MM_HINT_T0 3
// No prefetch instruction in WebAssembly: a hint only, so nothing.
#define _mm_prefetch(address, hint) ((void)(address), (void)(hint))

// Casts: the same 128 bits.
YORL_SSE2_ON_WASM __m128 _mm_castsi128_ps(__m128i a) { return (__m128)a; }
// The bits are reread, not converted: a lane of 1.0f becomes the integer 0x3F800000, not 1.
YORL_SSE2_ON_WASM __m128i _mm_castps_si128(__m128 a) { return (__m128i)a; }
YORL_SSE2_ON_WASM __m128 _mm_castpd_ps(__m128d a) { return (__m128)a; }
YORL_SSE2_ON_WASM __m128d _mm_castps_pd(__m128 a) { return (__m128d)a; }
YORL_SSE2_ON_WASM __m128d _mm_castsi128_pd(__m128i a) { return (__m128d)a; }
YORL_SSE2_ON_WASM __m128i _mm_castpd_si128(__m128d a) { return (__m128i)a; }

// Loads and stores (unaligned ones, and aligned ones, which SIMD128 does not tell apart).
YORL_SSE2_ON_WASM __m128 _mm_loadu_ps(const float* p) { return (__m128)wasm_v128_load(p); }
YORL_SSE2_ON_WASM __m128d _mm_loadu_pd(const double* p) { return (__m128d)wasm_v128_load(p); }
YORL_SSE2_ON_WASM __m128i _mm_loadu_si128(const __m128i* p) { return (__m128i)wasm_v128_load(p); }
// Reads 8 bytes only and zeroes the upper half, so p may point at the last 8 bytes of a buffer.
YORL_SSE2_ON_WASM __m128i _mm_loadl_epi64(const __m128i* p) { return (__m128i)wasm_v128_load64_zero(p); }
YORL_SSE2_ON_WASM void _mm_storeu_ps(float* p, __m128 a) { wasm_v128_store(p, YORL_V(a)); }
// On x86 a p that is not 16-byte aligned faults here; this form stores it without complaint, so
// such a mistake shows only in the x86 builds.
YORL_SSE2_ON_WASM void _mm_store_ps(float* p, __m128 a) { wasm_v128_store(p, YORL_V(a)); }
YORL_SSE2_ON_WASM void _mm_storeu_si128(__m128i* p, __m128i a) { wasm_v128_store(p, YORL_V(a)); }

// Constants.
YORL_SSE2_ON_WASM __m128 _mm_setzero_ps(void) { return (__m128)wasm_f32x4_const_splat(0.0f); }
YORL_SSE2_ON_WASM __m128d _mm_set1_pd(double x) { return (__m128d)wasm_f64x2_splat(x); }
YORL_SSE2_ON_WASM __m128d _mm_set_sd(double x) { return (__m128d)wasm_f64x2_make(x, 0.0); }
// The arguments come high lane first while wasm_f64x2_make takes lane 0 first, hence the swap:
// _mm_set_pd(2.0, 1.0) has 1.0 in lane 0.
YORL_SSE2_ON_WASM __m128d _mm_set_pd(double high, double low) { return (__m128d)wasm_f64x2_make(low, high); }
YORL_SSE2_ON_WASM __m128d _mm_setzero_pd(void) { return (__m128d)wasm_f64x2_const_splat(0.0); }
YORL_SSE2_ON_WASM __m128 _mm_set_ss(float x) { return (__m128)wasm_f32x4_make(x, 0.0f, 0.0f, 0.0f); }
YORL_SSE2_ON_WASM float _mm_cvtss_f32(__m128 a) { return wasm_f32x4_extract_lane(YORL_V(a), 0); }
YORL_SSE2_ON_WASM __m128i _mm_set1_epi32(int x) { return (__m128i)wasm_i32x4_splat(x); }
YORL_SSE2_ON_WASM double _mm_cvtsd_f64(__m128d a) { return wasm_f64x2_extract_lane(YORL_V(a), 0); }

// Bitwise operations; x86's andnot is ~a & b.
YORL_SSE2_ON_WASM __m128 _mm_and_ps(__m128 a, __m128 b) { return (__m128)wasm_v128_and(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128 _mm_or_ps(__m128 a, __m128 b) { return (__m128)wasm_v128_or(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128d _mm_and_pd(__m128d a, __m128d b) { return (__m128d)wasm_v128_and(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128d _mm_or_pd(__m128d a, __m128d b) { return (__m128d)wasm_v128_or(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128d _mm_xor_pd(__m128d a, __m128d b) { return (__m128d)wasm_v128_xor(YORL_V(a), YORL_V(b)); }
// wasm_v128_andnot(x, y) is x & ~y, so the operands change places: with a = 1100 and b = 1010 in
// binary the result is 0010. With a = -0.0 in both lanes it clears b's signs.
YORL_SSE2_ON_WASM __m128d _mm_andnot_pd(__m128d a, __m128d b) { return (__m128d)wasm_v128_andnot(YORL_V(b), YORL_V(a)); }
YORL_SSE2_ON_WASM __m128i _mm_and_si128(__m128i a, __m128i b) { return (__m128i)wasm_v128_and(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128i _mm_or_si128(__m128i a, __m128i b) { return (__m128i)wasm_v128_or(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128i _mm_xor_si128(__m128i a, __m128i b) { return (__m128i)wasm_v128_xor(YORL_V(a), YORL_V(b)); }

// 32-bit integer lanes.
YORL_SSE2_ON_WASM __m128i _mm_add_epi32(__m128i a, __m128i b) { return (__m128i)wasm_i32x4_add(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128i _mm_sub_epi32(__m128i a, __m128i b) { return (__m128i)wasm_i32x4_sub(YORL_V(a), YORL_V(b)); }
// The comparison is signed, and a true lane becomes all ones (-1), ready to serve as a mask.
YORL_SSE2_ON_WASM __m128i _mm_cmplt_epi32(__m128i a, __m128i b) { return (__m128i)wasm_i32x4_lt(YORL_V(a), YORL_V(b)); }
// SIMD128 takes the shift count modulo 32, so without the test a count of 32 would return a
// unchanged, where x86 gives zero.
YORL_SSE2_ON_WASM __m128i _mm_slli_epi32(__m128i a, int n) {
  return n > 31 ? (__m128i)wasm_i32x4_const_splat(0) : (__m128i)wasm_i32x4_shl(YORL_V(a), n);
}
// Bytes compare as unsigned: the smaller of 0xFF and 0x01 is 0x01.
YORL_SSE2_ON_WASM __m128i _mm_min_epu8(__m128i a, __m128i b) { return (__m128i)wasm_u8x16_min(YORL_V(a), YORL_V(b)); }
// Bit i is the top bit of byte i, so a 32-bit mask lane gives four equal bits: only lane 1 set
// yields 0x00F0.
YORL_SSE2_ON_WASM int _mm_movemask_epi8(__m128i a) { return (int)wasm_i8x16_bitmask(YORL_V(a)); }
// In these shuffles indices 0 to 3 name a's lanes and 4 to 7 name b's, so the result is a0, b0,
// a1, b1.
YORL_SSE2_ON_WASM __m128i _mm_unpacklo_epi32(__m128i a, __m128i b) {
  return (__m128i)wasm_i32x4_shuffle(YORL_V(a), YORL_V(b), 0, 4, 1, 5);
}
YORL_SSE2_ON_WASM __m128i _mm_unpackhi_epi32(__m128i a, __m128i b) {
  return (__m128i)wasm_i32x4_shuffle(YORL_V(a), YORL_V(b), 2, 6, 3, 7);
}
// A macro because the shuffle needs its lane numbers as compile-time constants, so imm must be
// one. The argument a is expanded twice and should have no side effects. An imm of 0x4E picks
// lanes 2, 3, 0, 1, swapping the halves.
#define _mm_shuffle_epi32(a, imm)                                                                          \
  ((__m128i)wasm_i32x4_shuffle(YORL_V(a), YORL_V(a), (imm) & 3, ((imm) >> 2) & 3, ((imm) >> 4) & 3, \
                               ((imm) >> 6) & 3))

// Float lanes moved about.
#define _mm_shuffle_ps(a, b, imm)                                                                              \
  ((__m128)wasm_i32x4_shuffle(YORL_V(a), YORL_V(b), (imm) & 3, ((imm) >> 2) & 3, 4 + (((imm) >> 4) & 3), \
                              4 + (((imm) >> 6) & 3)))
// The low half comes from b, not a: the result is b2, b3, a2, a3.
YORL_SSE2_ON_WASM __m128 _mm_movehl_ps(__m128 a, __m128 b) {
  return (__m128)wasm_i32x4_shuffle(YORL_V(a), YORL_V(b), 6, 7, 2, 3);
}
YORL_SSE2_ON_WASM __m128 _mm_movelh_ps(__m128 a, __m128 b) {
  return (__m128)wasm_i32x4_shuffle(YORL_V(a), YORL_V(b), 0, 1, 4, 5);
}
YORL_SSE2_ON_WASM __m128 _mm_unpacklo_ps(__m128 a, __m128 b) {
  return (__m128)wasm_i32x4_shuffle(YORL_V(a), YORL_V(b), 0, 4, 1, 5);
}
// One lane from each operand: a1, then b1.
YORL_SSE2_ON_WASM __m128d _mm_unpackhi_pd(__m128d a, __m128d b) {
  return (__m128d)wasm_i64x2_shuffle(YORL_V(a), YORL_V(b), 1, 3);
}

// Double lanes: arithmetic and conversions.
YORL_SSE2_ON_WASM __m128d _mm_add_pd(__m128d a, __m128d b) { return (__m128d)wasm_f64x2_add(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128d _mm_sub_pd(__m128d a, __m128d b) { return (__m128d)wasm_f64x2_sub(YORL_V(a), YORL_V(b)); }
YORL_SSE2_ON_WASM __m128d _mm_mul_pd(__m128d a, __m128d b) { return (__m128d)wasm_f64x2_mul(YORL_V(a), YORL_V(b)); }
// All ones in a lane where a < b; the lanes' sign bits.
YORL_SSE2_ON_WASM __m128d _mm_cmplt_pd(__m128d a, __m128d b) { return (__m128d)wasm_f64x2_lt(YORL_V(a), YORL_V(b)); }
// Bit 0 is lane 0 and bit 1 lane 1, so after _mm_cmplt_pd a result of 3 means both lanes compared
// true. A NaN on either side compares false and leaves its bit 0.
YORL_SSE2_ON_WASM int _mm_movemask_pd(__m128d a) { return (int)wasm_i64x2_bitmask(YORL_V(a)); }
// Only lanes 0 and 1 of a are converted, each exactly; the upper two are ignored.
YORL_SSE2_ON_WASM __m128d _mm_cvtps_pd(__m128 a) { return (__m128d)wasm_f64x2_promote_low_f32x4(YORL_V(a)); }
// The two results land in lanes 0 and 1, and lanes 2 and 3 become zero, as on x86.
YORL_SSE2_ON_WASM __m128 _mm_cvtpd_ps(__m128d a) { return (__m128)wasm_f32x4_demote_f64x2_zero(YORL_V(a)); }
// Takes the low two lanes as signed integers; a double holds any 32-bit integer exactly, so
// nothing is rounded.
YORL_SSE2_ON_WASM __m128d _mm_cvtepi32_pd(__m128i a) { return (__m128d)wasm_f64x2_convert_low_i32x4(YORL_V(a)); }

#undef YORL_SSE2_ON_WASM

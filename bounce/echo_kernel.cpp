#include "bounce/echo_kernel.h"

#include <atomic>

#if !defined(__SSE2__)
#error "the echo kernel needs SSE2 (every build compiles with -msse2)"
#endif
#include <cpuid.h>
#include <immintrin.h>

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

#define YORL_SSE2 __attribute__((target("sse2")))
#define YORL_AVX __attribute__((target("avx")))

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
};

namespace sse2 {
using Lanes = Sse2Lanes;
#define YORL_ECHO_TARGET YORL_SSE2
#include "bounce/echo_kernel_width.inc"
#undef YORL_ECHO_TARGET
}  // namespace sse2

// GCC and Clang leave the upper halves of the wide registers clean (VZEROUPPER) on leaving any
// function that used them, so the host's own SSE code pays no transition.
namespace avx {
using Lanes = AvxLanes;
#define YORL_ECHO_TARGET YORL_AVX
#include "bounce/echo_kernel_width.inc"
#undef YORL_ECHO_TARGET
}  // namespace avx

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

const char* EchoWidthName(EchoWidth width) { return width == EchoWidth::Avx ? "avx" : "sse2"; }

EchoKernel EchoKernelOf(EchoWidth width, bool input, bool storeFirst, bool prefetch) {
  if (width == EchoWidth::Avx && EchoWidthAvailable(width)) return avx::KernelOf(input, storeFirst, prefetch);
  return sse2::KernelOf(input, storeFirst, prefetch);
}

}  // namespace yorl

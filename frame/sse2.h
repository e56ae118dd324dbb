// SSE2's intrinsics for the machines' vector code: the compiler's own on x86, SIMDe's elsewhere
// (NEON on ARM, SIMD128 in WebAssembly), so that one source of each kernel serves every target.
// SIMDe maps each operation the machines use onto the target's IEEE operation of the same result:
// bitwise and integer operations, additions and multiplications never fused, conversions rounded
// to nearest. None of its approximations is allowed in.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_NO_FAST_MATH
#define SIMDE_NO_FAST_NANS
#if defined(__aarch64__) && !defined(__clang__)
// GCC works SIMDe's generic float-to-double conversion out lane by lane on aarch64; SIMDe's NEON
// one is a single FCVTL (the echo's tap loop: 40 instructions in place of 72).
#define SIMDE_NO_CONVERT_VECTOR
#endif
#include <simde/x86/sse2.h>
#endif

// Reads the processor's floating-point state around a call of plug-in code, on the thread that
// makes the call: the sticky flags that say the call computed on subnormals (the denormal-operand
// and underflow flags of MXCSR, and of the x87 status word for code that uses the x87 unit), and
// the control words (MXCSR's flush-to-zero, denormals-are-zero, rounding and masks; the x87
// control word) that the call must leave as the host set them.
//
// On ARM the flags are the cumulative ones of FPSR (AArch64) or FPSCR (ARMv7): underflow, and the
// input-denormal flag, which ARM raises only where it flushes a subnormal operand to zero (so never
// while flush-to-zero is off, as the host leaves it). The control word is FPCR, or FPSCR's control
// bits (flush-to-zero, default NaN, rounding, trap enables), kept in the `mxcsr` fields.
//
// Header-only and free of any host code, for the host's checks and for the bridge alike.
#pragma once

#include <cstdint>

namespace yorl::probes::in_process::float_status {

inline constexpr uint32_t FlagDenormalOperand = 1u << 0;
inline constexpr uint32_t FlagUnderflow = 1u << 1;

inline constexpr uint32_t MxcsrDenormal = 1u << 1, MxcsrUnderflow = 1u << 4;
inline constexpr uint32_t MxcsrFlags = 0x3f;  // the six sticky exception flags
inline constexpr uint32_t MxcsrFlushToZero = 1u << 15, MxcsrDenormalsAreZero = 1u << 6;
inline constexpr uint16_t X87Denormal = 1u << 1, X87Underflow = 1u << 4;

// What one call did; plain words, so that it crosses the bridge as it is.
struct Observation {
  uint32_t flags = 0;  // FlagDenormalOperand, FlagUnderflow: raised by MXCSR or the x87 unit
  uint32_t mxcsrBefore = 0, mxcsrAfter = 0;            // control bits only (flags masked off)
  uint32_t x87ControlBefore = 0, x87ControlAfter = 0;  // the x87 control word

  bool subnormalArithmetic() const { return flags != 0; }
  bool controlChanged() const { return mxcsrBefore != mxcsrAfter || x87ControlBefore != x87ControlAfter; }
};

#if defined(__x86_64__) || defined(__i386__)
inline uint32_t ReadMxcsr() {
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}
inline void WriteMxcsr(uint32_t value) { __asm__ volatile("ldmxcsr %0" : : "m"(value)); }
inline uint16_t ReadX87Status() {
  uint16_t value;
  __asm__ volatile("fnstsw %0" : "=m"(value));
  return value;
}
inline uint16_t ReadX87Control() {
  uint16_t value;
  __asm__ volatile("fnstcw %0" : "=m"(value));
  return value;
}
inline void WriteX87Control(uint16_t value) { __asm__ volatile("fldcw %0" : : "m"(value)); }
inline void ClearX87Flags() { __asm__ volatile("fnclex"); }

// Started just before the call: clears the flags and keeps the host's control words. `End`, just
// after, reads what the call left and puts the host's control words back, so that a machine that
// changes them changes nothing after the call that is being watched.
class Watch {
 public:
  Watch() : mxcsr_(ReadMxcsr() & ~MxcsrFlags), x87Control_(ReadX87Control()) {
    WriteMxcsr(mxcsr_);
    ClearX87Flags();
  }
  Observation End() const {
    uint32_t mxcsr = ReadMxcsr();
    uint16_t x87Status = ReadX87Status();
    uint16_t x87Control = ReadX87Control();
    Observation seen;
    if ((mxcsr & MxcsrDenormal) != 0 || (x87Status & X87Denormal) != 0) seen.flags |= FlagDenormalOperand;
    if ((mxcsr & MxcsrUnderflow) != 0 || (x87Status & X87Underflow) != 0) seen.flags |= FlagUnderflow;
    seen.mxcsrBefore = mxcsr_;
    seen.mxcsrAfter = mxcsr & ~MxcsrFlags;
    seen.x87ControlBefore = x87Control_;
    seen.x87ControlAfter = x87Control;
    WriteMxcsr(mxcsr_);
    ClearX87Flags();
    if (x87Control != x87Control_) WriteX87Control(x87Control_);
    return seen;
  }

 private:
  uint32_t mxcsr_;
  uint16_t x87Control_;
};

#elif defined(__aarch64__) || defined(__arm__)
inline constexpr uint32_t ArmInputDenormal = 1u << 7, ArmUnderflow = 1u << 3;
inline constexpr uint32_t ArmFlags = 0x9f;  // the six cumulative exception flags
inline constexpr uint32_t ArmFlushToZero = 1u << 24;

#if defined(__aarch64__)
inline uint32_t ReadStatus() {
  uint64_t value;
  __asm__ volatile("mrs %0, fpsr" : "=r"(value));
  return static_cast<uint32_t>(value);
}
inline void WriteStatus(uint32_t value) { __asm__ volatile("msr fpsr, %0" : : "r"(static_cast<uint64_t>(value))); }
inline uint32_t ReadControl() {
  uint64_t value;
  __asm__ volatile("mrs %0, fpcr" : "=r"(value));
  return static_cast<uint32_t>(value);
}
inline void WriteControl(uint32_t value) { __asm__ volatile("msr fpcr, %0" : : "r"(static_cast<uint64_t>(value))); }
#else
// FPSCR holds both: the exception flags in its low byte, the control bits in bits 8 to 26; above
// them the comparisons' condition flags and NEON's saturation flag, which are neither.
inline constexpr uint32_t FpscrControl = 0x07ffff00;
inline uint32_t ReadFpscr() {
  uint32_t value;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(value));
  return value;
}
inline void WriteFpscr(uint32_t value) { __asm__ volatile("vmsr fpscr, %0" : : "r"(value)); }
inline uint32_t ReadStatus() { return ReadFpscr() & ArmFlags; }
inline void WriteStatus(uint32_t value) { WriteFpscr((ReadFpscr() & ~ArmFlags) | (value & ArmFlags)); }
inline uint32_t ReadControl() { return ReadFpscr() & FpscrControl; }
inline void WriteControl(uint32_t value) { WriteFpscr((ReadFpscr() & ~FpscrControl) | (value & FpscrControl)); }
#endif

class Watch {
 public:
  Watch() : control_(ReadControl()) { WriteStatus(ReadStatus() & ~ArmFlags); }
  Observation End() const {
    const uint32_t status = ReadStatus(), control = ReadControl();
    Observation seen;
    if ((status & ArmInputDenormal) != 0) seen.flags |= FlagDenormalOperand;
    if ((status & ArmUnderflow) != 0) seen.flags |= FlagUnderflow;
    seen.mxcsrBefore = control_;
    seen.mxcsrAfter = control;
    WriteStatus(status & ~ArmFlags);
    if (control != control_) WriteControl(control_);
    return seen;
  }

 private:
  uint32_t control_;
};
#endif

}  // namespace yorl::probes::in_process::float_status

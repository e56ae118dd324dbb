// Test machines that each break one rule of processing that the plain checks of output cannot
// see, for the floating-point, real-time-call and time-limit checks of `yorl-host validate`:
// `FaultySubnormal` smooths its input with a one-pole filter that has no guard against
// subnormals, so that a long silence makes it compute on them; `FaultyFtz` sets flush-to-zero in
// ApplyParameters and leaves it set; `FaultyLock` takes a lock, `FaultySleep` sleeps and
// `FaultyFileWrite` writes to a file in every ProcessBlock; `FaultySlow` spends some 0.5 ms in
// every block shorter than 8 samples; `FaultyApplyCrash` crashes in ApplyParameters when it is given a second
// block of no-change values in a row. Each plug-in exports one of them.
#pragma once

#include <x86intrin.h>
#include <xmmintrin.h>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#include "tests/machines/test_gain.h"

namespace yorl::test {

struct FaultySubnormal : GainMachine<FaultySubnormal> {
  float smooth = 0.0f;
  void Initialize(uint32_t hostValue) {
    GainMachine::Initialize(hostValue);
    smooth = 0.0f;
  }
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    if (mode == 0) return false;
    for (int32_t i = 0; i < count; ++i) {
      float x = (mode & ModeInput) ? samples[i] : 0.0f;
      // The fault: after a long silence `smooth` is subnormal, and so is every product with it.
      smooth = 0.999f * smooth + 0.001f * x;
      history[writeIndex] = smooth;
      if (mode & ModeOutput) samples[i] = gain * history[(writeIndex - delaySamples + HistoryLength) % HistoryLength];
      writeIndex = (writeIndex + 1) % HistoryLength;
    }
    return (mode & ModeOutput) != 0;
  }
};

struct FaultyFtz : GainMachine<FaultyFtz> {
  // The fault: the host's arithmetic changes under it.
  void ApplyParameters() {
    _mm_setcsr(_mm_getcsr() | 0x8000);
    GainMachine::ApplyParameters();
  }
};

struct FaultyLock : GainMachine<FaultyLock> {
#if defined(_WIN32)
  CRITICAL_SECTION lock;
  FaultyLock() { InitializeCriticalSection(&lock); }
  ~FaultyLock() { DeleteCriticalSection(&lock); }
  void Take() { EnterCriticalSection(&lock); }
  void Give() { LeaveCriticalSection(&lock); }
#else
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  void Take() { pthread_mutex_lock(&lock); }
  void Give() { pthread_mutex_unlock(&lock); }
#endif
  // The fault: a lock that another thread could hold.
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    Take();
    bool written = GainMachine::ProcessBlock(samples, count, mode);
    Give();
    return written;
  }
};

struct FaultySleep : GainMachine<FaultySleep> {
  // The fault: the thread gives up the processor (for no time at all, but through the kernel).
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
#if defined(_WIN32)
    Sleep(0);
#else
    timespec none{0, 0};
    nanosleep(&none, nullptr);
#endif
    return GainMachine::ProcessBlock(samples, count, mode);
  }
};

struct FaultyFileWrite : GainMachine<FaultyFileWrite> {
#if defined(_WIN32)
  std::FILE* file = std::fopen("NUL", "wb");
#else
  std::FILE* file = std::fopen("/dev/null", "wb");
#endif
  // Unbuffered, so that writing takes no storage: the fault is the write alone.
  FaultyFileWrite() {
    if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  }
  ~FaultyFileWrite() {
    if (file != nullptr) std::fclose(file);
  }
  // The fault: file I/O on the audio thread.
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    if (file != nullptr) std::fwrite(&count, sizeof count, 1, file);
    return GainMachine::ProcessBlock(samples, count, mode);
  }
};

struct FaultySlow : GainMachine<FaultySlow> {
  // The fault: a fixed cost for every short block, some 0.5 ms however few its samples (1.5 million
  // cycles of the time-stamp counter, read without calling anything). Every call returns soon, but
  // the many blocks of 1 and 7 samples of the block-size check take far longer than its limit
  // together, while the other checks, whose blocks are longer, spend next to nothing in it.
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    if (count < 8) {
      const unsigned long long start = __rdtsc();
      while (__rdtsc() - start < 1500000) _mm_pause();
    }
    return GainMachine::ProcessBlock(samples, count, mode);
  }
};

struct FaultyApplyCrash : GainMachine<FaultyApplyCrash> {
  bool unchangedBefore = false;
  // The fault: a second value block of no-change values in a row reads through a null reference.
  void ApplyParameters() {
    bool unchanged = parameterValues.gain == gainParameter.noValue && parameterValues.delay == delayParameter.noValue;
    if (unchanged && unchangedBefore) {
      static const int* volatile missing = nullptr;
      delaySamples = *missing;
    }
    unchangedBefore = unchanged;
    GainMachine::ApplyParameters();
  }
  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    unchangedBefore = false;
    return GainMachine::ProcessBlock(samples, count, mode);
  }
};

}  // namespace yorl::test

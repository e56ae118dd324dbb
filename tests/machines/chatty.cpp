// A gain machine that talks: it shows a message in ApplyParameters whenever the gain it is given
// changes, and a long one in every ProcessBlock whose count is a multiple of 7, so that a host
// that carries many calls at once must keep every call's messages, in their place. Given a gain of
// 65534, its 1000th ApplyParameters reads through a null pointer: a crash well into a run.
#include "tests/machines/test_gain.h"

namespace yorl::test {

// "`lead`N": the DLL links no C runtime's formatting.
inline void Numbered(char (&text)[64], const char* lead, uint32_t number) {
  int at = 0;
  while (*lead != 0 && at < 40) text[at++] = *lead++;
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) text[at++] = digits[--count];
  text[at] = 0;
}

struct Chatty : GainMachine<Chatty> {
  uint16_t lastGain = gainParameter.noValue;
  int32_t blocks = 0;
  int32_t applied = 0;

  void ApplyParameters() {
    if (++applied == 1000 && lastGain == 65534) {
      static const int* volatile missing = nullptr;
      delaySamples = *missing;
    }
    if (parameterValues.gain != gainParameter.noValue && parameterValues.gain != lastGain) {
      lastGain = parameterValues.gain;
      char text[64];
      Numbered(text, "gain ", lastGain);
      services->operations->ShowMessage(services, text);
    }
    GainMachine::ApplyParameters();
  }

  bool ProcessBlock(float* samples, int32_t count, int32_t mode) {
    ++blocks;
    if (count % 7 == 0) {
      char text[64];
      Numbered(text, "a block of a multiple of 7, the ", static_cast<uint32_t>(blocks));
      services->operations->ShowMessage(services, text);
    }
    return GainMachine::ProcessBlock(samples, count, mode);
  }
};

}  // namespace yorl::test

namespace {
constexpr yorl::MachineDescriptor descriptor = yorl::test::GainDescriptor("Chatty", "Chatty");
}

YORL_MACHINE_EXPORTS(yorl::test::Chatty, descriptor)

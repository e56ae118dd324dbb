// The bounce-echo machine: an echo whose repeats come like the bounces of a dropped ball.
//
// Every sample that passes is recorded in a ring of the last 352800 inputs. An output sample is
// the input plus a train of taps on that record: the first `delaySamples` back with gain
// r = attenuation / 256, each further tap's spacing from the one before and its gain shrunk by r
// again, until the next spacing would be one sample or less. Output never goes back into the ring,
// so every input has a finite train of echoes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machines/sprunde/echo_kernel.h"
#include "frame/machine_base.h"

namespace yorl {

// The plug-in's constant records and about text.
extern const ParameterDescriptor deltaTParameter;
extern const ParameterDescriptor attenuationParameter;
extern const MachineDescriptor bounceEchoDescriptor;
// What names it, in its descriptor and for its named settings.
inline constexpr MachineIdentity bounceEchoIdentity = {
    .name = "Yorl-Sprunde", .shortName = "Sprunde", .author = "Yorl", .commands = "About"};
extern const char aboutText[];

// Samples of recorded input. Within the declared parameter ranges every tap lies below 4 x 88200.
inline constexpr int32_t RingLength = 352800;
// Delta T to samples: the double nearest to 88200 / 65534, so that 65534 gives 88200.
inline constexpr double DeltaTFactor = 1.3458662678914761;
// Taps the train table holds: the longest train within the declared ranges has 40.
inline constexpr int32_t MaxTaps = 40;

struct BounceEcho : MachineBase {
  // The host's value block: Delta T at byte 0, Attenuation at byte 2.
  struct ParameterValues {
    uint16_t deltaT;
    uint8_t attenuation;
  };

  int32_t attenuation = 128;    // shrink factor of each bounce, in 256ths
  int32_t delaySamples = 5512;  // distance from a sample to its first echo
  ParameterValues parameterValues;
  float* ring = nullptr;        // RingLength recorded inputs, the newest at writeIndex + 1
  int32_t writeIndex = 0;       // where the next input goes; counts down and wraps

  // The tap train of `trainAttenuation` and `trainDelaySamples`, worked out once for each change
  // of the settings: tap k lies `tapDistance[k]` back with gain `tapGain[k]`, in train order.
  // `tapCount` 0 says the train does not fit the table (only settings outside the declared
  // ranges do that); such trains are worked out tap by tap for every sample.
  int32_t trainAttenuation = -1;
  int32_t trainDelaySamples = -1;
  int32_t tapCount = 0;
  int32_t tapDistance[MaxTaps] = {};
  double tapGain[MaxTaps] = {};
  // Each gain twice, as the kernels load them (EchoRun::gainPairs), made with the table.
  alignas(16) double tapGainPairs[2 * MaxTaps] = {};

  // The vector width of the tap arithmetic: the widest the processor has, found when the machine
  // is created. Tests may set any width that EchoWidthAvailable allows before processing; every
  // width gives the same bits.
  EchoWidth width = WidestEchoWidth();

  // Samples recorded since the newest tiny one (IsTiny), at most RingLength: RingLength when the
  // ring holds none. A train whose farthest tap lies no farther back than this reads none, and
  // runs the plain kernel; otherwise the exact one.
  int32_t samplesSinceTiny = RingLength;
  // Likewise since the newest infinite one, where an invalid operation's NaN is not x86's
  // (frame/x86_nan.h): a train that reaches one runs tap by tap in x86's NaN arithmetic.
  int32_t samplesSinceInfinite = RingLength;

  BounceEcho() : MachineBase(&MachineTable<BounceEcho>::operations, &parameterValues) {}
  ~BounceEcho();

  // Takes the ring when the machine is created, so that a machine without one never exists.
  bool AcquireStorage();
  void Initialize(uint32_t hostValue);
  void ApplyParameters();
  bool ProcessBlock(float* samples, int32_t count, int32_t mode);
  void RunCommand(int32_t commandIndex);
  const char* ParameterText(int32_t parameterIndex, int32_t value);

 private:
  void WorkOutTrain();
  uint32_t Record(const float* samples, int32_t count, bool input);
  void ProcessWithTable(float* samples, int32_t count, bool input, bool storeFirst, bool exact);
  void ProcessTapByTap(float* samples, int32_t count, bool input);
};

static_assert(sizeof(BounceEcho::ParameterValues) == 4);
static_assert(offsetof(BounceEcho::ParameterValues, attenuation) == 2);

}  // namespace yorl

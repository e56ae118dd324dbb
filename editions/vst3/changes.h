// The block's parameter changes of a VST3 process call, in the time order the core takes them
// (Instance::Play): at each offset a program's values first, then the parameters' own changes. A
// point before one already given, or before the block, counts at the time reached; one past the
// block's end, at its end. [audio-thread]: it reads the host's queues, allocates nothing.
#pragma once

#include <travesty/audio_processor.h>

#include <cstdint>

#include "editions/common/edition_core.h"

namespace yorl::vst3 {

class Changes {
 public:
  // `reports` takes the values a program sets, for the host's own view of them (VST3's way for
  // a processor to tell the host of changes it made itself); it may be null.
  Changes(v3_param_changes** changes, v3_param_changes** reports, uint32_t frames);

  // The next change in time order; false after the last.
  bool operator()(edition::Change& change);

 private:
  // One queue of the block's changes, read point by point.
  struct Queue {
    v3_param_value_queue** queue;
    bool program;  // the program list's parameter, else the machine parameter `index`
    int index;
    int32_t points;
    int32_t next;
    uint32_t offset;  // of the next point
    double value;
  };
  static constexpr int MaxQueues = edition::MaxParameters + 1;

  void Read(Queue& q);
  void ReportSetting();

  v3_param_changes** reports_;
  Queue queues_[MaxQueues];
  int queueCount_ = 0;
  uint32_t frames_;
  uint32_t reached_ = 0;
  const NamedSetting* setting_ = nullptr;  // the program being given, parameter by parameter
  uint32_t settingTime_ = 0;
  int settingNext_ = 0;
};

}  // namespace yorl::vst3

/*
 * Merges the host's separate parameter queues into a single stream of changes. The constructor
 * keeps the queues whose id has a target and loads the first point of each; a call then gives the
 * earliest loaded point and loads its queue's next. A program's point instead unfolds into one
 * change per parameter, spread over successive calls, and is reported to the host. The host's
 * queues are pointed to, not copied, so an object serves one block only.
 */
#include "editions/vst3/changes.h"

#include "editions/vst3/effect.h"

namespace yorl::vst3 {

Changes::Changes(v3_param_changes** changes, v3_param_changes** reports, uint32_t frames)
    : reports_(reports), frames_(frames) {
  const int32_t count = changes != nullptr ? v3_cpp_obj(changes)->get_param_count(changes) : 0;
  for (int32_t i = 0; i < count && queueCount_ < MaxQueues; ++i) {
    v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, i);
    if (queue == nullptr) continue;
    const IdTarget target = TargetOfId(v3_cpp_obj(queue)->get_param_id(queue));
    const int32_t points = v3_cpp_obj(queue)->get_point_count(queue);
    if (target.kind == IdTarget::Nothing || points <= 0) continue;
    Queue& q = queues_[queueCount_++];
    q = {queue, target.kind == IdTarget::ProgramList, target.index, points, 0, 0, 0.0};
    Read(q);
  }
}

bool Changes::operator()(edition::Change& change) {
  if (settingNext_ < ParameterCount() && setting_ != nullptr) {
    change = {settingTime_, settingNext_, setting_->values[settingNext_]};
    ++settingNext_;
    return true;
  }
  Queue* earliest = nullptr;
  for (int q = 0; q < queueCount_; ++q) {
    Queue& queue = queues_[q];
    if (queue.next >= queue.points) continue;
    // On equal offsets the program wins, so a parameter's own point at, say, 32 comes after the
    // program's values and stands.
    if (earliest == nullptr || queue.offset < earliest->offset ||
        (queue.offset == earliest->offset && queue.program && !earliest->program)) {
      earliest = &queue;
    }
  }
  if (earliest == nullptr) return false;
  const uint32_t time = earliest->offset;
  const bool program = earliest->program;
  const int index = earliest->index;
  const double value = earliest->value;
  // The fields were copied out above because Read overwrites them.
  if (++earliest->next < earliest->points) Read(*earliest);
  reached_ = time;
  if (!program) {
    change = {time, index, edition::RawFromNormalized(value, index)};
    return true;
  }
  setting_ = &thisEdition.settings[ProgramOfNormalized(value)];
  settingTime_ = time;
  settingNext_ = 0;
  ReportSetting();
  // The setting is now pending, so this second call gives its first value.
  return (*this)(change);
}

void Changes::Read(Queue& q) {
  int32_t offset = 0;
  double value = 0.0;
  if (v3_cpp_obj(q.queue)->get_point(q.queue, q.next, &offset, &value) != V3_OK) {
    q.next = q.points;  // a queue that cannot be read ends here
    return;
  }
  uint32_t at = offset < 0 ? 0 : static_cast<uint32_t>(offset);
  if (at < reached_) at = reached_;
  // In a block of 512 frames, a point at 600 counts at 512.
  q.offset = at > frames_ ? frames_ : at;
  q.value = value;
}

void Changes::ReportSetting() {
  if (reports_ == nullptr) return;
  for (int i = 0; i < ParameterCount(); ++i) {
    v3_param_id id = edition::ParameterId(i);
    int32_t index = 0;
    v3_param_value_queue** queue = v3_cpp_obj(reports_)->add_param_data(reports_, &id, &index);
    if (queue == nullptr) continue;
    v3_cpp_obj(queue)->add_point(queue, static_cast<int32_t>(settingTime_),
                                 edition::NormalizedFromRaw(setting_->values[i], i), &index);
  }
}

}  // namespace yorl::vst3

// The machine descriptor as it crosses from the bridge to the host: 32-bit words.
//
// Both directions are made from one list of the fields (`TransferDescriptor` in the source), so
// that the encoder and the decoder cannot disagree. A text crosses as its length (or NullText)
// and its bytes padded to whole words, cut at TextLimit bytes; the parameter list as whether it
// is there, how many entries follow (none when the count is unusable) and, for each, whether it
// is there and its fields. Addresses that the host never follows cross as numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "frame/machine_descriptor.h"

namespace yorl::wire {

// The most parameters a host takes from a descriptor.
inline constexpr int32_t MaximumParameters = 256;
// The longest text that crosses; a longer one arrives cut to this many bytes.
inline constexpr uint32_t TextLimit = 1024;

// Appends the words of `descriptor` to `words`.
void Encode(const MachineDescriptor& descriptor, std::vector<uint32_t>& words);
// True when `again`, what a later GetInfo returned, is the first descriptor at the same address
// with the same contents: `firstWords` as Encode wrote them for the first.
bool SameDescriptor(const MachineDescriptor* again, const MachineDescriptor* first,
                    const std::vector<uint32_t>& firstWords);

// A descriptor read back: laid out as in the plug-in, its references pointing at copies that it
// owns (so it is neither copied nor moved).
class DecodedDescriptor {
 public:
  DecodedDescriptor() = default;
  DecodedDescriptor(const DecodedDescriptor&) = delete;
  DecodedDescriptor& operator=(const DecodedDescriptor&) = delete;

  // Reads the words that Encode wrote; false when they end before the descriptor does.
  bool Decode(const uint32_t* words, std::size_t count);
  const MachineDescriptor& descriptor() const { return descriptor_; }

 private:
  friend class Decoder;
  MachineDescriptor descriptor_{};
  std::deque<ParameterDescriptor> parameters_;
  std::vector<const ParameterDescriptor*> list_;
  std::deque<std::string> texts_;
};

}  // namespace yorl::wire

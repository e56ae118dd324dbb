// Fuzz target for the descriptor codec that carries a DLL's descriptor from the bridge to
// yorl-host (host/wire/descriptor_codec.h): any words, as the bridge's reply, must decode or be
// refused without a fault, an overflow or a leak, and what decodes must encode to words that
// decode to the same descriptor again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/wire/descriptor_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
  yorl::wire::DecodedDescriptor decoded;
  if (!decoded.Decode(words.data(), words.size())) return 0;
  std::vector<uint32_t> again;
  yorl::wire::Encode(decoded.descriptor(), again);
  yorl::wire::DecodedDescriptor redecoded;
  if (!redecoded.Decode(again.data(), again.size())) __builtin_trap();
  std::vector<uint32_t> third;
  yorl::wire::Encode(redecoded.descriptor(), third);
  if (third != again) __builtin_trap();
  return 0;
}

// Fuzz target for the structural check that yorl-host makes of every input sound file before it
// decodes it: any bytes, as a file, must give an answer (a container and a fault or none) in
// bounded time, without a fault, an overflow or a leak, and any empty chunks it gives to leave out
// must be whole chunks of the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "yorl-host/sound/structure_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("sound", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) __builtin_trap();
    done += static_cast<size_t>(wrote);
  }
  const yorl::sound::SoundFileCheck check = yorl::sound::CheckSoundFile("/proc/self/fd/" + std::to_string(fd));
  // A fault names what is wrong; only an unknown container may pass without a word.
  if (!check.fault.empty() && check.fault.rfind("truncated: ", 0) != 0 && check.fault.rfind("corrupt: ", 0) != 0) {
    __builtin_trap();
  }
  // The empty chunks to leave out: whole chunks in the file, in its order and apart (adjacent ones
  // are one range), and never without the size fields that count them.
  uint64_t end = 0;
  for (const yorl::sound::ByteRange& range : check.emptyChunks) {
    if (range.at <= end || range.length == 0 || range.length % 8 != 0 || range.at > size || range.length > size - range.at) {
      __builtin_trap();
    }
    end = range.at + range.length;
  }
  if (check.emptyChunks.empty() != check.containerSizes.empty()) __builtin_trap();
  return 0;
}

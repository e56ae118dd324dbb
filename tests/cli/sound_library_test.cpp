// Pieces of sound/ on their own. The PCM quantiser: what a reader takes from a PCM file, a writer of
// the same encoding gives back unchanged, step for step; beyond full scale it clips, and NaN is
// silence. The file view: the file without the ranges left out, its size fields lessened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "yorl-host/sound/file_view.h"
#include "yorl-host/sound/quantiser.h"

namespace yorl::test {
namespace {

// libsndfile hands PCM over as 32-bit integers with the sample in the top bits.
int32_t Step(int64_t value, int bits) { return static_cast<int32_t>(value * (int64_t{1} << (32 - bits))); }

// Up to 24 bits, which a float holds exactly (32-bit PCM keeps its top 24).
TEST(QuantiserTest, EveryStepReadComesBackUnchanged) {
  for (int bits : {8, 16, 24}) {
    const int64_t lowest = -(int64_t{1} << (bits - 1)), highest = (int64_t{1} << (bits - 1)) - 1;
    // Every step of 8 and 16 bits; of 24, both ends and a stride that meets every low bit.
    const int64_t stride = bits <= 16 ? 1 : 97;
    std::vector<int32_t> pcm;
    for (int64_t v = lowest; v <= highest; v += stride) pcm.push_back(Step(v, bits));
    pcm.push_back(Step(highest, bits));
    std::vector<float> samples(pcm.size());
    sound::PcmToFloat(pcm.data(), samples.data(), pcm.size());
    std::vector<int32_t> back(pcm.size());
    sound::QuantiseToPcm(samples.data(), back.data(), samples.size(), bits);
    for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(back[i], pcm[i]) << bits << " bits, sample " << i;
  }
}

TEST(QuantiserTest, OutOfRangeClipsAndNonFiniteIsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float sample;
    int64_t step;  // in 16-bit steps
  };
  const Case cases[] = {
      {1.0f, 32767},   {1.5f, 32767},    {-1.0f, -32768}, {-1.5f, -32768},
      {inf, 0},        {-inf, 0},        {nan, 0},        {-nan, 0},
      {0.5f, 16384},   // 16384.0 exactly
      {0.5f / 16384 * 2.5f, 2},          // a half step rounds to even
      {0.5f / 16384 * 3.5f, 4},
  };
  for (const Case& c : cases) {
    int32_t pcm = 1;
    sound::QuantiseToPcm(&c.sample, &pcm, 1, 16);
    EXPECT_EQ(pcm, Step(c.step, 16)) << c.sample;
  }
}

// Every read of every length from every place gives the file without the ranges left out; a size
// field loses the bytes left out, unless it says "unknown" (all ones) or is smaller than them.
TEST(FileViewTest, ReadsTheFileWithoutTheRangesLeftOut) {
  std::string file;
  for (int i = 0; i < 64; ++i) file += static_cast<char>('A' + i % 26);
  file.replace(4, 4, std::string("\x40\x00\x00\x00", 4));   // 64, little-endian
  file.replace(8, 4, std::string("\x00\x00\x01\x00", 4));   // 256, big-endian
  file.replace(12, 4, std::string("\xFF\xFF\xFF\xFF", 4));  // unknown
  file.replace(16, 2, std::string("\x05\x00", 2));            // 5, too small to lessen
  const std::vector<sound::ByteRange> leftOut = {{20, 8}, {28, 4}, {40, 16}};  // adjacent ranges, and the end
  const std::vector<sound::SizeField> sizes = {
      {4, 4, true, 64}, {8, 4, false, 256}, {12, 4, true, 0xFFFFFFFFu}, {16, 2, true, 5}};
  std::string expected = file.substr(0, 20) + file.substr(32, 8) + file.substr(56);
  expected.replace(4, 4, std::string("\x24\x00\x00\x00", 4));  // 64 - 28
  expected.replace(8, 4, std::string("\x00\x00\x00\xE4", 4));  // 256 - 28

  char path[] = "/tmp/yorl-file-view-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  sound::FileStream stream;
  stream.fd = fd;
  sound::FileView view(stream, file.size(), leftOut, sizes);
  ASSERT_EQ(view.length(), expected.size());
  for (uint64_t at = 0; at <= expected.size() + 1; ++at) {
    for (uint64_t count = 0; count <= expected.size() + 2; ++count) {
      std::string got(count, '?');
      got.resize(view.Read(at, got.data(), count));
      ASSERT_EQ(got, expected.substr(std::min<uint64_t>(at, expected.size()), count)) << "at " << at << ", " << count;
    }
  }
  // Through libsndfile's operations: a seek from the end and before the start, a read at the end.
  SF_VIRTUAL_IO& io = sound::FileView::Operations();
  EXPECT_EQ(io.get_filelen(&view), static_cast<sf_count_t>(expected.size()));
  EXPECT_EQ(io.seek(-4, SEEK_END, &view), static_cast<sf_count_t>(expected.size() - 4));
  char tail[8] = {};
  EXPECT_EQ(io.read(tail, sizeof tail, &view), 4);
  EXPECT_EQ(std::string(tail, 4), expected.substr(expected.size() - 4));
  EXPECT_EQ(io.tell(&view), static_cast<sf_count_t>(expected.size()));
  EXPECT_EQ(stream.error, 0);
  EXPECT_EQ(io.seek(-1, SEEK_SET, &view), -1);
  EXPECT_EQ(stream.error, EINVAL);
  close(fd);
  unlink(path);
}

}  // namespace
}  // namespace yorl::test

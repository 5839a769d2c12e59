/*
 * Checks the bytes that encode_wav produces: the 44-byte header, the samples behind it and the
 * duration reported with them. The helpers read fields back out of the encoded bytes, and the
 * tests compare these with numbers worked out by hand. Rates that are whole multiples of 16000
 * come out as 16000, other rates unchanged.
 */
#include "recorder/wav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wav.h"

namespace kivo {
namespace {

using testing::le16;
using testing::le32;

// Reads the four letters of a chunk name. `at` + 4 must not pass the end, so the size is asserted
// before the first call.
std::string tag(const std::vector<uint8_t>& b, std::size_t at) {
  return std::string(b.begin() + at, b.begin() + at + 4);
}

std::vector<int16_t> samples_of(const std::vector<uint8_t>& b) {
  std::vector<int16_t> out;
  // Samples start right after the header, two bytes each; the cast restores the sign, so 0xFFF9
  // reads as -7.
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) out.push_back(static_cast<int16_t>(le16(b, i)));
  return out;
}

TEST(Wav, ReducesWholeMultiplesOf16000ByAveragingAndPassesOtherRates) {
  struct Case {
    uint32_t rate;
    std::vector<int16_t> in;
    uint32_t out_rate;
    std::vector<int16_t> out;
  };
  // The 32000 row averages pairs: 3 ÷ 2 gives 1, -7 ÷ 2 gives -3, and the lone 7 stays. At 96000
  // the groups are of six: 21 ÷ 6 gives 3, then -1 ÷ 2 gives 0.
  const std::vector<Case> cases = {
      // Groups (3, 4, 5) and (−7, −8): the short last group is averaged over its own size,
      // and −15 ÷ 2 truncates toward zero.
      {48000, {3, 4, 5, -7, -8}, 16000, {4, -7}},
      {32000, {1, 2, -3, -4, 7}, 16000, {1, -3, 7}},
      {96000, {1, 2, 3, 4, 5, 6, 10, -11}, 16000, {3, 0}},
      // Sums are wide enough for full-scale groups.
      {48000, {32767, 32767, 32767, -32768, -32768, -32768}, 16000, {32767, -32768}},
      // Even for a rate no device has, whose groups hold more than 65536 values.
      {16000 * 65537, std::vector<int16_t>(65537, -32768), 16000, {-32768}},
      {16000, {5, -6, 7}, 16000, {5, -6, 7}},
      {44100, {1, -2, 3}, 44100, {1, -2, 3}},
      {22050, {1, -2}, 22050, {1, -2}},
      {8000, {4}, 8000, {4}},
      {48000, {}, 16000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const Recording r = encode_wav(c.in, c.rate);
    ASSERT_EQ(r.wav.size(), 44 + 2 * c.out.size());
    EXPECT_EQ(le32(r.wav, 24), c.out_rate);
    EXPECT_EQ(le32(r.wav, 28), c.out_rate * 2);
    EXPECT_EQ(samples_of(r.wav), c.out);
    EXPECT_FLOAT_EQ(r.duration, static_cast<float>(double(c.out.size()) / c.out_rate));
  }
}

// The RIFF size is the file without its first 8 bytes, 48 - 8 = 40. Two samples take 4 bytes and
// last 2 ÷ 16000 = 0.000125 seconds.
TEST(Wav, HeaderOfATwoSampleFile) {
  const Recording r = encode_wav(std::vector<int16_t>{3, 4, 5, -7, -8}, 48000);
  ASSERT_EQ(r.wav.size(), 48u);
  EXPECT_EQ(tag(r.wav, 0), "RIFF");
  EXPECT_EQ(le32(r.wav, 4), 40u);
  EXPECT_EQ(tag(r.wav, 8), "WAVE");
  EXPECT_EQ(tag(r.wav, 12), "fmt ");
  EXPECT_EQ(le32(r.wav, 16), 16u);
  EXPECT_EQ(le16(r.wav, 20), 1u) << "integer PCM";
  EXPECT_EQ(le16(r.wav, 22), 1u) << "mono";
  EXPECT_EQ(le32(r.wav, 24), 16000u);
  EXPECT_EQ(le32(r.wav, 28), 32000u);
  EXPECT_EQ(le16(r.wav, 32), 2u);
  EXPECT_EQ(le16(r.wav, 34), 16u);
  EXPECT_EQ(tag(r.wav, 36), "data");
  EXPECT_EQ(le32(r.wav, 40), 4u);
  EXPECT_EQ(r.duration, 0.000125f);
}

// 48000 samples in groups of three leave 16000, which is 32000 bytes. Without samples the header
// still stands, with a RIFF size of 44 - 8 = 36.
TEST(Wav, OneSecondAt48000IsExactlyOneSecond) {
  const Recording r = encode_wav(std::vector<int16_t>(48000, 100), 48000);
  EXPECT_EQ(le32(r.wav, 40), 32000u);
  EXPECT_EQ(r.duration, 1.0f);
  const Recording empty = encode_wav({}, 44100);
  EXPECT_EQ(empty.wav.size(), 44u);
  EXPECT_EQ(le32(empty.wav, 4), 36u);
  EXPECT_EQ(empty.duration, 0.0f);
}

}  // namespace
}  // namespace kivo

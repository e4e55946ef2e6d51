/*
 * Checks the conversion of interleaved float frames to mono 16-bit samples. A table of small
 * blocks fixes exact results for mixing, scaling, saturation and special values. A sweep then
 * converts a long block frame by frame and uses that as the reference for whole blocks and for
 * each vector path the processor supports.
 */
#include "audio/block_conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using testing::ElementsAreArray;
using voxtari::audio::convert_block;

struct ConversionCase {
  // Becomes the suffix of the test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  unsigned channels;
  std::vector<float> block;
  std::vector<int16_t> expected;
};

class BlockConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(BlockConversion, MixesScalesAndSaturates) {
  const auto& c = GetParam();
  EXPECT_THAT(convert_block(c.block, c.channels), ElementsAreArray(c.expected));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockConversion,
    testing::Values(
        ConversionCase{"mono",
                       1,
                       {0.5f, -0.5f, 1.0f, -1.0f, 2.0f, 0.00001f},
                       {16383, -16383, 32767, -32767, 32767, 0}},
        ConversionCase{"stereo_means", 2, {1.0f, 0.5f, 0.25f, -0.25f}, {24575, 0}},
        ConversionCase{"three_channels_short_last_frame",
                       3,
                       {0.1f, 0.2f, 0.3f, 0.9f, 0.9f, 0.9f, 0.9f},
                       {6553, 29490, 29490}},
        ConversionCase{"saturation_and_nan",
                       1,
                       {-2.0f, -1.00004f, kNaN, kInf, -kInf},
                       {-32768, -32768, 0, 32767, -32768}},
        ConversionCase{
            "nan_in_a_frame_poisons_only_that_frame", 2, {kNaN, 0.5f, 0.5f, 0.5f}, {0, 16383}},
        ConversionCase{"empty_block", 2, {}, {}}, ConversionCase{"no_channels", 0, {0.5f}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The vector paths handle eight or sixteen frames at a time; frames fed one
// by one take the plain path, so all must agree on every value, specials
// included, whichever paths this processor has.
TEST(BlockConversionPaths, WholeBlocksMatchFrameByFrame) {
  using voxtari::audio::convert_block_into;
  using voxtari::audio::VectorPath;
  std::vector<float> values;
  for (int i = -1100; i <= 1100; ++i) values.push_back(static_cast<float>(i) / 1000.0f);
  for (float special : {kNaN, kInf, -kInf, -0.0f, 1.00003f, -1.00003f, 1e-30f, 32768.0f / 32767})
    values.push_back(special);
  for (unsigned channels : {1u, 2u, 3u}) {
    // Drops an incomplete last frame: of the 2209 values, two and three channels each use 2208.
    // Every frame is then full and the output size is an exact division.
    const size_t usable = values.size() - values.size() % channels;
    const std::span<const float> block(values.data(), usable);
    std::vector<int16_t> frame_by_frame;
    for (size_t i = 0; i < usable; i += channels) {
      auto one = convert_block(block.subspan(i, channels), channels);
      frame_by_frame.insert(frame_by_frame.end(), one.begin(), one.end());
    }
    EXPECT_EQ(convert_block(block, channels), frame_by_frame) << channels << " channels";
    for (VectorPath path :
         {VectorPath::scalar, VectorPath::sse2, VectorPath::avx2, VectorPath::avx512}) {
      // Relies on the enumerators being ordered from narrowest to widest. Running a path the
      // processor lacks would stop the program on an illegal instruction.
      if (path > voxtari::audio::widest_vector_path()) continue;
      // Offsets that start the vector groups at every frame position.
      for (size_t skip = 0; skip < 17; ++skip) {
        const auto part = block.subspan(skip * channels);
        std::vector<int16_t> out(part.size() / channels);
        convert_block_into(part, channels, out.data(), path);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), frame_by_frame.begin() + skip))
            << channels << " channels, path " << static_cast<int>(path) << ", skip " << skip;
      }
    }
  }
}

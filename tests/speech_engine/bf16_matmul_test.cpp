#include "speech/bf16_matmul.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace voxtari::speech {
namespace {

float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(NarrowToBf16, RoundsToNearestEvenAndKeepsSpecialValues) {
  struct Case {
    const char* name;
    float value;
    uint16_t expected;
  };
  const Case cases[] = {
      {"one", 1.0f, 0x3f80},
      {"just below half way rounds down", from_bits(0x3f807fff), 0x3f80},
      {"half way to an odd neighbour rounds to even (down)", from_bits(0x3f808000), 0x3f80},
      {"half way from an odd one rounds to even (up)", from_bits(0x3f818000), 0x3f82},
      {"just above half way rounds up", from_bits(0x3f808001), 0x3f81},
      {"negative", -2.5f, 0xc020},
      {"infinity", std::numeric_limits<float>::infinity(), 0x7f80},
      {"the largest float rounds to infinity", std::numeric_limits<float>::max(), 0x7f80},
  };
  for (const Case& c : cases) {
    const float value[] = {c.value};
    EXPECT_EQ(narrow_to_bf16(value, 1, 1).values[0], c.expected) << c.name;
  }
  const float nan[] = {from_bits(0x7f800001)};  // a NaN whose top half alone is infinity
  const uint16_t narrow = narrow_to_bf16(nan, 1, 1).values[0];
  EXPECT_EQ(narrow & 0x7f80, 0x7f80);
  EXPECT_NE(narrow & 0x007f, 0);
}

// Every kernel this CPU can run against a double-precision product of the
// same bfloat16 weights, at sizes that leave tails for the vector loops and
// the blocks of rows.
TEST(Bf16Matmul, EveryKernelComputesTheProductOfTheNarrowWeights) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const int rows = 70, cols = 77;
  std::vector<float> weights(rows * cols);
  for (float& w : weights) w = value(random);
  const Bf16Matrix narrow = narrow_to_bf16(weights, rows, cols);
  std::vector<float> wide(cols);
  for (const char* kernel : {"portable", "avx2", "avx512"}) {
    for (int m : {1, 3, 8, 11}) {
      SCOPED_TRACE(std::string(kernel) + ", " + std::to_string(m) + " rows");
      std::vector<float> x(m * cols), y(m * rows, -1.0f);
      for (float& v : x) v = value(random);
      if (!bf16_matmul_nt_on(kernel, narrow, x.data(), m, y.data())) {
        std::printf("%s: not on this CPU\n", kernel);
        break;
      }
      for (int r = 0; r < rows; ++r) {
        widen_bf16_row(narrow, r, wide.data());
        for (int i = 0; i < m; ++i) {
          double expected = 0;
          for (int c = 0; c < cols; ++c) expected += double(wide[c]) * x[i * cols + c];
          ASSERT_NEAR(y[i * rows + r], expected, 1e-4) << "row " << r << " of x " << i;
        }
      }
    }
  }
  EXPECT_FALSE(bf16_matmul_nt_on("sse9", narrow, wide.data(), 1, wide.data()));
}

}  // namespace
}  // namespace voxtari::speech

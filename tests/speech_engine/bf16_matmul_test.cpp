/*
 * Checks the narrowing of float weights to bf16 and the matrix product computed from them.
 * Rounding is tested one value at a time on chosen bit patterns; the product goes through the
 * shared row kernel check.
 */
#include "speech/bf16_matmul.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tests/speech_engine/row_kernel_check.h"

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
  // The low 16 bits decide the rounding, and 0x8000 is exactly half way: 0x3f818000 lies between
  // 0x3f81 and 0x3f82 and goes to the even 0x3f82. The largest float, 0x7f7fffff, carries into the
  // exponent and so becomes 0x7f80.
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
  // Plain truncation would give 0x7f80, which is infinity. Any non-zero fraction passes, as the
  // exact NaN payload does not matter.
  const uint16_t narrow = narrow_to_bf16(nan, 1, 1).values[0];
  EXPECT_EQ(narrow & 0x7f80, 0x7f80);
  EXPECT_NE(narrow & 0x007f, 0);
}

TEST(Bf16Matmul, EveryKernelComputesTheProductOfTheNarrowWeights) {
  expect_every_kernel_computes_the_product(narrow_to_bf16(random_weights(70, 77), 70, 77),
                                           bf16_matmul_nt_on, widen_bf16_row);
}

}  // namespace
}  // namespace voxtari::speech

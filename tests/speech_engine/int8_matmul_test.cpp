#include "speech/int8_matmul.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/speech_engine/row_kernel_check.h"

namespace voxtari::speech {
namespace {

// Each row's largest magnitude becomes ±127 and every weight lands within
// half a step of its value; rows that cannot be scaled read as zeros.
TEST(QuantizeToInt8, ScalesEachRowToItsLargestAndRoundsToTheNearestStep) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = {
      0.5f,  -1.0f, 0.25f, 0.0f,   // row 0: largest 1.0
      0.0f,  0.0f,  0.0f,  0.0f,   // row 1: zeros
      3.0f,  inf,   1.0f,  2.0f,   // row 2: not finite
      -0.1f, 0.02f, 0.1f,  0.05f,  // row 3: a small row keeps its precision
  };
  const Int8Matrix m = quantize_to_int8(values, 4, 4);
  EXPECT_EQ(m.values[1], -127);
  EXPECT_FLOAT_EQ(m.scales[0], 1.0f / 127);
  for (int r : {1, 2}) {
    EXPECT_EQ(m.scales[r], 0.0f) << r;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.values[r * 4 + c], 0) << r;
  }
  for (int r : {0, 3})
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(m.values[r * 4 + c] * m.scales[r], values[r * 4 + c], m.scales[r] / 2 + 1e-9)
          << r << ", " << c;
  std::vector<float> row(4);
  widen_int8_row(m, 3, row.data());
  EXPECT_FLOAT_EQ(row[0], -0.1f);
}

TEST(Int8Matmul, EveryKernelComputesTheProductOfTheQuantizedWeights) {
  expect_every_kernel_computes_the_product(quantize_to_int8(random_weights(70, 77), 70, 77),
                                           int8_matmul_nt_on, widen_int8_row);
}

}  // namespace
}  // namespace voxtari::speech

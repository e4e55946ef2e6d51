#include "speech/int8_matmul.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

// Every kernel this CPU can run against a double-precision product of the
// same quantized weights, at sizes that leave tails for the vector loops and
// the blocks of rows.
TEST(Int8Matmul, EveryKernelComputesTheProductOfTheQuantizedWeights) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const int rows = 70, cols = 77;
  std::vector<float> weights(rows * cols);
  for (float& w : weights) w = value(random);
  const Int8Matrix quantized = quantize_to_int8(weights, rows, cols);
  std::vector<float> wide(cols);
  for (const char* kernel : {"portable", "avx2", "avx512"}) {
    for (int m : {1, 3, 8, 11}) {
      SCOPED_TRACE(std::string(kernel) + ", " + std::to_string(m) + " rows");
      std::vector<float> x(m * cols), y(m * rows, -1.0f);
      for (float& v : x) v = value(random);
      if (!int8_matmul_nt_on(kernel, quantized, x.data(), m, y.data())) {
        std::printf("%s: not on this CPU\n", kernel);
        break;
      }
      for (int r = 0; r < rows; ++r) {
        widen_int8_row(quantized, r, wide.data());
        for (int i = 0; i < m; ++i) {
          double expected = 0;
          for (int c = 0; c < cols; ++c) expected += double(wide[c]) * x[i * cols + c];
          ASSERT_NEAR(y[i * rows + r], expected, 1e-4) << "row " << r << " of x " << i;
        }
      }
    }
  }
  EXPECT_FALSE(int8_matmul_nt_on("sse9", quantized, wide.data(), 1, wide.data()));
}

}  // namespace
}  // namespace voxtari::speech

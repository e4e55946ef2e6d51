#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace voxtari::speech {

// Every kernel this CPU can run against a double-precision product of the
// same narrow weights (as widened back), at sizes that leave tails for the
// vector loops and the blocks of rows: `on(kernel, w, x, m, y)` runs one,
// `widen(w, row, out)` widens a row. w is 70 x 77.
template <class Matrix, class On, class Widen>
void expect_every_kernel_computes_the_product(const Matrix& w, On on, Widen widen) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const int rows = w.rows, cols = w.cols;
  std::vector<float> wide(cols);
  for (const char* kernel : {"portable", "avx2", "avx512"}) {
    for (int m : {1, 3, 8, 11}) {
      SCOPED_TRACE(std::string(kernel) + ", " + std::to_string(m) + " rows");
      std::vector<float> x(m * cols), y(m * rows, -1.0f);
      for (float& v : x) v = value(random);
      if (!on(kernel, w, x.data(), m, y.data())) {
        std::printf("%s: not on this CPU\n", kernel);
        break;
      }
      for (int r = 0; r < rows; ++r) {
        widen(w, r, wide.data());
        for (int i = 0; i < m; ++i) {
          double expected = 0;
          for (int c = 0; c < cols; ++c) expected += double(wide[c]) * x[i * cols + c];
          ASSERT_NEAR(y[i * rows + r], expected, 1e-4) << "row " << r << " of x " << i;
        }
      }
    }
  }
  EXPECT_FALSE(on("sse9", w, wide.data(), 1, wide.data()));
}

// Weights for the check above.
inline std::vector<float> random_weights(int rows, int cols) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> weights(rows * cols);
  for (float& w : weights) w = value(random);
  return weights;
}

}  // namespace voxtari::speech

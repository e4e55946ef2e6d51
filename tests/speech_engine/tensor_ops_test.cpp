/*
 * Checks the vector math helpers against simpler computations of the same results. The log-sum-exp
 * is compared with a double-precision sum, and the fused steps with their separate parts. Inputs
 * come from seeded generators, so a failure repeats with the same values.
 */
#include "speech/tensor_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace voxtari::speech {
namespace {

std::vector<float> random_values(size_t count, float spread, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, spread);
  std::vector<float> values(count);
  for (float& v : values) v = normal(random);
  return values;
}

// The decoder's normaliser over a vocabulary, against the plain double sum:
// odd lengths leave a vector tail, blocked tokens are -inf, and one logit far
// above the rest leaves every other term below float's smallest normal.
TEST(LogSumExp, AgreesWithADoubleSumOverEveryShapeOfRow) {
  struct Case {
    const char* name;
    std::vector<float> values;
  };
  std::vector<float> blocked = random_values(51865, 4.0f, 1);
  // A blocked token adds exp(-inf) = 0 to the sum, and the two thirds left finite keep the maximum
  // finite.
  for (size_t i = 0; i < blocked.size(); i += 3)
    blocked[i] = -std::numeric_limits<float>::infinity();
  std::vector<float> one_sure = random_values(1000, 1.0f, 2);
  one_sure[500] = 120.0f;
  const Case cases[] = {
      {"one value", {3.5f}},
      {"shorter than a vector", random_values(7, 2.0f, 3)},
      {"a vector and a tail", random_values(17, 2.0f, 4)},
      {"a whole vocabulary", random_values(51865, 6.0f, 5)},
      {"a vocabulary with blocked tokens", blocked},
      {"one sure token", one_sure},
  };
  for (const Case& c : cases) {
    // Subtracting the maximum first makes the largest term exp(0) = 1, so the sum is at least 1
    // and cannot overflow. For the single value 3.5 the sum is 1, its log 0 and the result 3.5.
    double top = -std::numeric_limits<double>::infinity();
    for (float v : c.values) top = std::max<double>(top, v);
    double sum = 0;
    for (float v : c.values) sum += std::exp(v - top);
    // log_sum_exp takes the maximum as an argument, so max_value has to run first. Picking a
    // maximum involves no rounding, hence the exact comparison.
    const float found_top = max_value(c.values.data(), c.values.size());
    EXPECT_EQ(found_top, top) << c.name;
    EXPECT_NEAR(log_sum_exp(c.values.data(), c.values.size(), found_top), top + std::log(sum), 1e-5)
        << c.name;
  }
}

// The one-pass forms against the steps they stand for.
TEST(FusedSteps, GiveWhatTheSeparateStepsGive) {
  const int rows = 40, width = 1536;  // past the sizes that split work across threads
  const std::vector<float> x = random_values(static_cast<size_t>(rows) * width, 2.0f, 6);
  const std::vector<float> bias = random_values(width, 1.0f, 7);

  // These functions work in place, so each path gets its own copy of x. The bias must go in before
  // gelu, which is not linear.
  std::vector<float> separate = x, fused = x;
  add_bias(separate.data(), rows, width, bias.data());
  gelu(separate.data(), separate.size());
  add_bias_gelu(fused.data(), rows, width, bias.data());
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(fused[i], separate[i], 1e-6f) << i;

  const std::vector<float> product = random_values(x.size(), 3.0f, 8);
  std::vector<float> residual = x, expected = x;
  add_residual(residual.data(), product.data(), rows, width, bias.data());
  // One bias value per column, shared by all rows, is added along with the product to what the
  // residual already holds.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width; ++c) expected[r * width + c] += product[r * width + c] + bias[c];
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(residual[i], expected[i], 1e-5f) << i;

  // The fourth argument of softmax_rows stands for scaling the inputs beforehand. As 0.125 is a
  // power of two, the separate scaling only shifts the exponent and adds no rounding of its own at
  // these magnitudes.
  std::vector<float> scaled = x, folded = x;
  for (float& v : scaled) v *= 0.125f;
  softmax_rows(scaled.data(), rows, width);
  softmax_rows(folded.data(), rows, width, 0.125f);
  // Each row's 1536 probabilities average about 0.00065, so the tolerance has to be far smaller
  // than for the steps above.
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(folded[i], scaled[i], 1e-7f) << i;
}

}  // namespace
}  // namespace voxtari::speech

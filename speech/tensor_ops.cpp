#include "speech/tensor_ops.h"

#include <algorithm>
#include <cmath>

namespace voxtari::speech {

void layer_norm(const float* x, int rows, int width, const LayerNormWeights& weights, float* out) {
  for (int r = 0; r < rows; ++r) {
    const float* in = x + static_cast<size_t>(r) * width;
    float* o = out + static_cast<size_t>(r) * width;
    double sum = 0;
    for (int c = 0; c < width; ++c) sum += in[c];
    const float mean = static_cast<float>(sum / width);
    double squares = 0;
    for (int c = 0; c < width; ++c) {
      const float d = in[c] - mean;
      squares += d * d;
    }
    const float inv = 1.0f / std::sqrt(static_cast<float>(squares / width) + 1e-5f);
    for (int c = 0; c < width; ++c)
      o[c] = (in[c] - mean) * inv * weights.gamma[c] + weights.beta[c];
  }
}

void gelu(float* x, size_t count) {
  constexpr float inv_sqrt2 = 0.70710678118654752f;
  for (size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * inv_sqrt2));
}

void softmax_rows(float* x, int rows, int width) {
  for (int r = 0; r < rows; ++r) {
    float* row = x + static_cast<size_t>(r) * width;
    const float top = *std::max_element(row, row + width);
    float sum = 0;
    for (int c = 0; c < width; ++c) {
      row[c] = std::exp(row[c] - top);
      sum += row[c];
    }
    const float inv = 1.0f / sum;
    for (int c = 0; c < width; ++c) row[c] *= inv;
  }
}

void add_bias(float* x, int rows, int width, const float* bias) {
  for (int r = 0; r < rows; ++r) {
    float* row = x + static_cast<size_t>(r) * width;
    for (int c = 0; c < width; ++c) row[c] += bias[c];
  }
}

}  // namespace voxtari::speech

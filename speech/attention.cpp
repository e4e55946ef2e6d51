/*
 * Computes attention one head at a time: scores from q and k, an optional causal mask, a softmax
 * that leaves out its division, the product with v, then that division on the finished rows. The
 * heads run in sequence and overwrite the same scores buffer.
 */
#include "speech/attention.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/matmul.h"
#include "speech/tensor_ops.h"

namespace voxtari::speech {

void multi_head_attention(const float* q, int queries, const float* k, const float* v, int keys,
                          int heads, int d, int causal_start, float* out,
                          std::vector<float>& scratch) {
  const int head_width = d / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(head_width));
  scratch.resize(static_cast<size_t>(queries) * keys);
  float* scores = scratch.data();
  std::vector<float> inverse_sums(queries);
  for (int h = 0; h < heads; ++h) {
    const int offset = h * head_width;
    matmul_nt(queries, keys, head_width, q + offset, d, k + offset, d, scores, keys);
    if (causal_start >= 0)
      for (int i = 0; i < queries; ++i) {
        float* row = scores + static_cast<size_t>(i) * keys;
        const int visible = std::min(keys, causal_start + i + 1);
        // Minus infinity turns into a weight of zero in the softmax. With causal_start 2, query 1
        // sees min(keys, 4) keys: positions 0 to 3.
        std::fill(row + visible, row + keys, -std::numeric_limits<float>::infinity());
      }
    softmax_rows_unnormalised(scores, queries, keys, scale, inverse_sums.data());
    matmul_nn(queries, head_width, keys, scores, keys, v + offset, d, out + offset, d);
    scale_rows(out + offset, queries, head_width, d, inverse_sums.data());
  }
}

}  // namespace voxtari::speech

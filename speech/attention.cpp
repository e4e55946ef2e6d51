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
  for (int h = 0; h < heads; ++h) {
    const int offset = h * head_width;
    matmul_nt(queries, keys, head_width, q + offset, d, k + offset, d, scores, keys);
#pragma omp parallel for if (queries > 8)
    for (int i = 0; i < queries; ++i) {
      float* row = scores + static_cast<size_t>(i) * keys;
      const int visible = causal_start < 0 ? keys : std::min(keys, causal_start + i + 1);
      for (int j = 0; j < visible; ++j) row[j] *= scale;
      for (int j = visible; j < keys; ++j) row[j] = -std::numeric_limits<float>::infinity();
    }
    softmax_rows(scores, queries, keys);
    matmul_nn(queries, head_width, keys, scores, keys, v + offset, d, out + offset, d);
  }
}

}  // namespace voxtari::speech

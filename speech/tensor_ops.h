#pragma once

#include <cstddef>
#include <vector>

namespace voxtari::speech {

// The element-wise steps between the products, on row-major [rows x width]
// activations.
//
// Thread safety: any thread, on distinct buffers; large inputs run on
// OpenMP's threads.

struct LayerNormWeights {
  std::vector<float> gamma, beta;
};

// out = (x - mean) / sqrt(var + 1e-5) · gamma + beta, per row; out may be x.
void layer_norm(const float* x, int rows, int width, const LayerNormWeights& weights, float* out);

// Exact (erf) GELU, in place.
void gelu(float* x, size_t count);

// Per-row softmax over `width` entries, in place.
void softmax_rows(float* x, int rows, int width);

// x[r][c] += bias[c].
void add_bias(float* x, int rows, int width, const float* bias);

}  // namespace voxtari::speech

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

// Per-row softmax of scale · x over `width` entries, in place (the scale
// folded in saves attention a pass over its scores).
void softmax_rows(float* x, int rows, int width, float scale = 1.0f);

// The same but for the division by each row's sum: its inverse goes to
// inverse_sums[row], for a caller that applies it to a narrower product
// of the row instead (attention's values, a head's width against all keys).
void softmax_rows_unnormalised(float* x, int rows, int width, float scale, float* inverse_sums);

// x[r][c] *= factors[r] for c < width, rows `stride` apart.
void scale_rows(float* x, int rows, int width, int stride, const float* factors);

// The largest of count > 0 values, and log Σ exp(x - top) + top over them:
// a decoding step's normaliser over the whole vocabulary, tens of thousands
// of entries for every token.
float max_value(const float* x, size_t count);
double log_sum_exp(const float* x, size_t count, float top);

// x[r][c] += bias[c].
void add_bias(float* x, int rows, int width, const float* bias);

// x[r][c] = GELU(x[r][c] + bias[c]), bias may be null: a product's
// activation in one pass over its output.
void add_bias_gelu(float* x, int rows, int width, const float* bias);

// y[r][c] += product[r][c] + bias[c], bias may be null: a residual
// connection taking a product's output in one pass.
void add_residual(float* y, const float* product, int rows, int width, const float* bias);

}  // namespace voxtari::speech

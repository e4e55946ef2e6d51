#include "speech/tensor_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The hot loops are compiled for AVX-512 and AVX2 besides the baseline, one
// chosen at load time by the CPU (ifunc: ELF platforms only). Not in a
// ThreadSanitizer build, whose instrumented resolvers run before its
// runtime is up and crash the program at load.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOXTARI_NO_CPU_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VOXTARI_NO_CPU_CLONES
#endif
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(VOXTARI_NO_CPU_CLONES)
#define VOXTARI_CPU_CLONES \
  __attribute__((target_clones("avx512f", "avx2", "arch=x86-64-v3", "default")))
#else
#define VOXTARI_CPU_CLONES
#endif

namespace voxtari::speech {
namespace {

// exp without a library call, so that its loops vectorise: 2^n · e^f with
// |f| <= ln 2 / 2, e^f by its degree-6 Taylor polynomial (relative error
// below 2e-7, about 1 ulp of float).
inline float fast_exp(float x) {
  x = std::clamp(x, -87.0f, 88.0f);
  // Rounded to the nearest integer by adding and taking away 1.5 · 2^23,
  // not by nearbyint, which is a library call where the loop is compiled
  // for the baseline CPU only (no SSE4.1 rounding; mingw-w64's is x87 code).
  constexpr float round_bias = 12582912.0f;
  const float n = (x * 1.44269504088896341f + round_bias) - round_bias;
  const float f = x - n * 0.693145751953125f - n * 1.42860682030941723212e-6f;
  float p = 1.0f / 720;
  p = p * f + 1.0f / 120;
  p = p * f + 1.0f / 24;
  p = p * f + 1.0f / 6;
  p = p * f + 0.5f;
  p = p * f + 1.0f;
  p = p * f + 1.0f;
  const int32_t bits = (static_cast<int32_t>(n) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7).
inline float fast_erf(float x) {
  const float a = std::fabs(x);
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  float p = 1.061405429f;
  p = p * t - 1.453152027f;
  p = p * t + 1.421413741f;
  p = p * t - 0.284496736f;
  p = p * t + 0.254829592f;
  const float y = 1.0f - p * t * fast_exp(-a * a);
  return std::copysign(y, x);
}

}  // namespace

// The loops run on OpenMP's threads, the products' threads, which would
// otherwise wait for them: small rows stay on one.

VOXTARI_CPU_CLONES void layer_norm(const float* x, int rows, int width,
                                   const LayerNormWeights& weights, float* out) {
  const float* gamma = weights.gamma.data();
  const float* beta = weights.beta.data();
#pragma omp parallel for if (rows > 8)
  for (int r = 0; r < rows; ++r) {
    const float* in = x + static_cast<size_t>(r) * width;
    float* o = out + static_cast<size_t>(r) * width;
    double sum = 0;
#pragma omp simd reduction(+ : sum)
    for (int c = 0; c < width; ++c) sum += in[c];
    const float mean = static_cast<float>(sum / width);
    double squares = 0;
#pragma omp simd reduction(+ : squares)
    for (int c = 0; c < width; ++c) {
      const float d = in[c] - mean;
      squares += d * d;
    }
    const float inv = 1.0f / std::sqrt(static_cast<float>(squares / width) + 1e-5f);
#pragma omp simd
    for (int c = 0; c < width; ++c) o[c] = (in[c] - mean) * inv * gamma[c] + beta[c];
  }
}

inline float gelu_of(float x) {
  constexpr float inv_sqrt2 = 0.70710678118654752f;
  return 0.5f * x * (1.0f + fast_erf(x * inv_sqrt2));
}

VOXTARI_CPU_CLONES void gelu(float* x, size_t count) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(count);
#pragma omp parallel for simd if (n > 16384)
  for (ptrdiff_t i = 0; i < n; ++i) x[i] = gelu_of(x[i]);
}

VOXTARI_CPU_CLONES void add_bias_gelu(float* x, int rows, int width, const float* bias) {
  const size_t count = static_cast<size_t>(rows) * width;
  if (!bias) return gelu(x, count);
#pragma omp parallel for if (count > 16384)
  for (int r = 0; r < rows; ++r) {
    float* row = x + static_cast<size_t>(r) * width;
#pragma omp simd
    for (int c = 0; c < width; ++c) row[c] = gelu_of(row[c] + bias[c]);
  }
}

VOXTARI_CPU_CLONES void add_residual(float* y, const float* product, int rows, int width,
                                     const float* bias) {
  const size_t count = static_cast<size_t>(rows) * width;
#pragma omp parallel for if (count > 65536)
  for (int r = 0; r < rows; ++r) {
    float* out = y + static_cast<size_t>(r) * width;
    const float* in = product + static_cast<size_t>(r) * width;
    if (bias) {
#pragma omp simd
      for (int c = 0; c < width; ++c) out[c] += in[c] + bias[c];
    } else {
#pragma omp simd
      for (int c = 0; c < width; ++c) out[c] += in[c];
    }
  }
}

VOXTARI_CPU_CLONES void softmax_rows_unnormalised(float* x, int rows, int width, float scale,
                                                  float* inverse_sums) {
#pragma omp parallel for if (rows * width > 16384)
  for (int r = 0; r < rows; ++r) {
    float* row = x + static_cast<size_t>(r) * width;
    float top = row[0];
#pragma omp simd reduction(max : top)
    for (int c = 0; c < width; ++c) top = std::max(top, row[c]);
    float sum = 0;
#pragma omp simd reduction(+ : sum)
    for (int c = 0; c < width; ++c) {
      row[c] = fast_exp((row[c] - top) * scale);
      sum += row[c];
    }
    inverse_sums[r] = 1.0f / sum;
  }
}

void softmax_rows(float* x, int rows, int width, float scale) {
  std::vector<float> inverse_sums(rows);
  softmax_rows_unnormalised(x, rows, width, scale, inverse_sums.data());
  scale_rows(x, rows, width, width, inverse_sums.data());
}

VOXTARI_CPU_CLONES void scale_rows(float* x, int rows, int width, int stride,
                                   const float* factors) {
#pragma omp parallel for if (rows * width > 65536)
  for (int r = 0; r < rows; ++r) {
    float* row = x + static_cast<size_t>(r) * stride;
#pragma omp simd
    for (int c = 0; c < width; ++c) row[c] *= factors[r];
  }
}

// A vocabulary's row in blocks across the threads: each block sums in float
// lanes (a few hundred terms of at most 1 each), the blocks in double.
constexpr ptrdiff_t logit_block = 4096;
constexpr ptrdiff_t parallel_logits = 32768;

VOXTARI_CPU_CLONES float max_value(const float* x, size_t count) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(count);
  float top = x[0];
#pragma omp parallel for reduction(max : top) if (n > parallel_logits)
  for (ptrdiff_t b = 0; b < n; b += logit_block) {
    const ptrdiff_t end = std::min(n, b + logit_block);
    float block_top = x[b];
#pragma omp simd reduction(max : block_top)
    for (ptrdiff_t i = b; i < end; ++i) block_top = std::max(block_top, x[i]);
    top = std::max(top, block_top);
  }
  return top;
}

VOXTARI_CPU_CLONES double log_sum_exp(const float* x, size_t count, float top) {
  if (!std::isfinite(top)) return top;
  const ptrdiff_t n = static_cast<ptrdiff_t>(count);
  double total = 0;
#pragma omp parallel for reduction(+ : total) if (n > parallel_logits)
  for (ptrdiff_t b = 0; b < n; b += logit_block) {
    const ptrdiff_t end = std::min(n, b + logit_block);
    float sum = 0;
#pragma omp simd reduction(+ : sum)
    for (ptrdiff_t i = b; i < end; ++i) sum += fast_exp(x[i] - top);
    total += sum;
  }
  return top + std::log(total);
}

void add_bias(float* x, int rows, int width, const float* bias) {
#pragma omp parallel for if (rows > 8)
  for (int r = 0; r < rows; ++r) {
    float* row = x + static_cast<size_t>(r) * width;
    for (int c = 0; c < width; ++c) row[c] += bias[c];
  }
}

}  // namespace voxtari::speech

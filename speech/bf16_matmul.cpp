/*
 * Multiplies float activations by a bfloat16 weight matrix and converts between the two formats.
 * The kernels share one signature: for rows first to last (excluded) of w, they fill element r in
 * each of count rows of y. A table lists the kernels of this build. The default entry point keeps
 * the table's best pick after the first call, while the named one looks its kernel up each time;
 * both pass it to run_row_kernel.
 */
#include "speech/bf16_matmul.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "speech/matmul_clock.h"
#include "speech/row_kernels.h"

#if defined(__GNUC__) && defined(__x86_64__)
#ifndef __clang__
// GCC 12's AVX-512 headers start results from _mm512_undefined_*(), which its
// flow analysis then reports as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define VOXTARI_X86_KERNELS 1
#endif

namespace voxtari::speech {
namespace {

using detail::x_block;

// A bfloat16 is the upper half of a float, so zeros below it restore the value exactly: 0x3f80
// becomes 0x3f800000, which is 1.0. The memcpy reinterprets the bits without breaking the aliasing
// rules.
inline float widen(uint16_t bits) {
  const uint32_t wide = static_cast<uint32_t>(bits) << 16;
  float f;
  std::memcpy(&f, &wide, sizeof f);
  return f;
}

// Calls on disjoint ranges of r write disjoint elements of y, though they touch the same rows of
// it.
void portable_kernel(const Bf16Matrix& w, const float* x, int count, int first, int last, float* y,
                     int y_stride) {
  for (int r = first; r < last; ++r) {
    const uint16_t* row = w.values.data() + static_cast<size_t>(r) * w.cols;
    for (int i = 0; i < count; ++i) {
      const float* in = x + static_cast<size_t>(i) * w.cols;
      float sum = 0;
      for (int c = 0; c < w.cols; ++c) sum += widen(row[c]) * in[c];
      y[static_cast<size_t>(i) * y_stride + r] = sum;
    }
  }
}

#ifdef VOXTARI_X86_KERNELS
__attribute__((target("avx512f"))) void avx512_kernel(const Bf16Matrix& w, const float* x,
                                                      int count, int first, int last, float* y,
                                                      int y_stride) {
  // Columns past the last multiple of 16 go to the scalar loop: 100 columns split into 96 and 4.
  const int cols = w.cols, vector_cols = cols - cols % 16;
  for (int r = first; r < last; ++r) {
    const uint16_t* row = w.values.data() + static_cast<size_t>(r) * cols;
    // One accumulator for each row of x, so count must not exceed x_block. Each load of weights
    // then serves all count rows.
    __m512 sums[x_block];
    for (int i = 0; i < count; ++i) sums[i] = _mm512_setzero_ps();
    for (int c = 0; c < vector_cols; c += 16) {
      const __m256i narrow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c));
      const __m512 weights =
          _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(narrow), 16));
      for (int i = 0; i < count; ++i)
        sums[i] = _mm512_fmadd_ps(weights, _mm512_loadu_ps(x + static_cast<size_t>(i) * cols + c),
                                  sums[i]);
    }
    for (int i = 0; i < count; ++i) {
      float sum = _mm512_reduce_add_ps(sums[i]);
      for (int c = vector_cols; c < cols; ++c)
        sum += widen(row[c]) * x[static_cast<size_t>(i) * cols + c];
      y[static_cast<size_t>(i) * y_stride + r] = sum;
    }
  }
}

__attribute__((target("avx2,fma"))) void avx2_kernel(const Bf16Matrix& w, const float* x, int count,
                                                     int first, int last, float* y, int y_stride) {
  // The same scheme as the AVX-512 kernel, 8 columns at a time.
  const int cols = w.cols, vector_cols = cols - cols % 8;
  for (int r = first; r < last; ++r) {
    const uint16_t* row = w.values.data() + static_cast<size_t>(r) * cols;
    __m256 sums[x_block];
    for (int i = 0; i < count; ++i) sums[i] = _mm256_setzero_ps();
    for (int c = 0; c < vector_cols; c += 8) {
      const __m128i narrow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
      const __m256 weights =
          _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(narrow), 16));
      for (int i = 0; i < count; ++i)
        sums[i] = _mm256_fmadd_ps(weights, _mm256_loadu_ps(x + static_cast<size_t>(i) * cols + c),
                                  sums[i]);
    }
    for (int i = 0; i < count; ++i) {
      // Adds up the eight lanes by folding: eight to four, four to two, two to one.
      const __m128 half =
          _mm_add_ps(_mm256_castps256_ps128(sums[i]), _mm256_extractf128_ps(sums[i], 1));
      const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
      float sum = _mm_cvtss_f32(_mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
      for (int c = vector_cols; c < cols; ++c)
        sum += widen(row[c]) * x[static_cast<size_t>(i) * cols + c];
      y[static_cast<size_t>(i) * y_stride + r] = sum;
    }
  }
}
#endif

const detail::RowKernels<Bf16Matrix>& kernels() {
#ifdef VOXTARI_X86_KERNELS
  static const detail::RowKernels<Bf16Matrix> all{portable_kernel, avx2_kernel, avx512_kernel};
#else
  static const detail::RowKernels<Bf16Matrix> all{portable_kernel, nullptr, nullptr};
#endif
  return all;
}

const auto& kernel() {
  static const auto choice = kernels().best();
  return choice;
}

}  // namespace

void narrow_bf16_into(std::span<const float> values, uint16_t* out) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(values.size());
#pragma omp parallel for simd if (n > 65536)
  for (ptrdiff_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    // A NaN whose payload sits only in the low bits, such as 0x7f800001, would otherwise round to
    // 0x7f80, which is infinity.
    const bool nan = (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu);
    // The sum carries into the upper half when the dropped bits exceed a half, or equal it and the
    // kept part is odd. The tie 0x3f808000 gives 0x3f80 and the tie 0x3f818000 gives 0x3f82. The
    // largest finite floats round up to infinity.
    const uint32_t rounded = (bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16;
    out[i] = static_cast<uint16_t>(nan ? (bits >> 16) | 0x40u : rounded);  // NaN stays NaN
  }
}

Bf16Matrix narrow_to_bf16(std::span<const float> values, int rows, int cols) {
  // The storage follows values.size(), while the kernels index by rows and cols, so the size must
  // be rows * cols.
  Bf16Matrix m{rows, cols, std::vector<uint16_t>(values.size())};
  narrow_bf16_into(values, m.values.data());
  return m;
}

void bf16_matmul_nt(const Bf16Matrix& w, const float* x, int m, float* y) {
  detail::MatmulClock clock;
  detail::run_row_kernel(kernel().kernel, w, x, m, y);
}

bool bf16_matmul_nt_on(std::string_view name, const Bf16Matrix& w, const float* x, int m,
                       float* y) {
  const detail::RowKernel<Bf16Matrix> run = kernels().named(name);
  if (!run) return false;
  detail::run_row_kernel(run, w, x, m, y);
  return true;
}

void widen_bf16_row(const Bf16Matrix& w, int row, float* out) {
  const uint16_t* values = w.values.data() + static_cast<size_t>(row) * w.cols;
  for (int c = 0; c < w.cols; ++c) out[c] = widen(values[c]);
}

const char* bf16_kernel_name() {
  return kernel().name;
}

}  // namespace voxtari::speech

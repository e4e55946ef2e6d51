#pragma once

#include <algorithm>
#include <string_view>

#include "speech/kernel_level.h"

namespace voxtari::speech::detail {

// What the narrow-weight products (bfloat16, 8-bit) share: kernels that
// compute rows [first, last) of w against `count` rows of x (at most
// x_block), one per CPU level, and the way they are spread over threads.
constexpr int x_block = 8;  // rows of x per pass over the weights

template <class Matrix>
using RowKernel = void (*)(const Matrix& w, const float* x, int count, int first, int last,
                           float* y, int y_stride);

template <class Matrix>
struct RowKernels {
  RowKernel<Matrix> portable, avx2, avx512;  // null where not built

  struct Choice {
    RowKernel<Matrix> kernel;
    const char* name;
  };

  // The widest this CPU runs, capped as kernel_level() says.
  Choice best() const {
    if (avx512 && kernel_level() == KernelLevel::avx512) return {avx512, "avx512"};
    if (avx2 && kernel_level() >= KernelLevel::avx2) return {avx2, "avx2"};
    return {portable, "portable"};
  }

  // The named one, if this CPU can run it (for testing each on any CPU).
  RowKernel<Matrix> named(std::string_view name) const {
    if (name == "portable") return portable;
#if defined(__GNUC__) && defined(__x86_64__)
    if (name == "avx512" && __builtin_cpu_supports("avx512f")) return avx512;
    if (name == "avx2" && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
      return avx2;
#endif
    return nullptr;
  }
};

// Blocks of output rows across OpenMP's threads; each thread streams its
// part of the weights once per block of x.
template <class Matrix>
void run_row_kernel(RowKernel<Matrix> run, const Matrix& w, const float* x, int m, float* y) {
  constexpr int row_block = 64;
  const int blocks = (w.rows + row_block - 1) / row_block;
  for (int i = 0; i < m; i += x_block) {
    const int count = std::min(x_block, m - i);
    const float* xs = x + static_cast<size_t>(i) * w.cols;
    float* ys = y + static_cast<size_t>(i) * w.rows;
#pragma omp parallel for schedule(static)
    for (int b = 0; b < blocks; ++b)
      run(w, xs, count, b * row_block, std::min(w.rows, (b + 1) * row_block), ys, w.rows);
  }
}

}  // namespace voxtari::speech::detail

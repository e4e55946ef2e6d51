#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace voxtari::speech {

// A weight matrix [rows][cols] kept as bfloat16: half the bytes of float,
// which is what a decoder step is bound by (it reads every weight once per
// token). Products widen each weight to float in registers and accumulate in
// float against float activations, so only the weights' rounding costs
// accuracy.
struct Bf16Matrix {
  int rows = 0, cols = 0;
  std::vector<uint16_t> values;
};

// Rounds to nearest, ties to even.
Bf16Matrix narrow_to_bf16(std::span<const float> values, int rows, int cols);

// The same rounding into a caller's buffer of values.size() elements.
void narrow_bf16_into(std::span<const float> values, uint16_t* out);

// y[m x rows] = x[m x cols] · wᵀ, for the few rows of a decoder step (any m
// works; the weights are read once per 8 rows of x). The kernel is chosen
// once by the CPU's features: AVX-512, AVX2 with FMA, or plain C++.
//
// Thread safety: any thread; runs on OpenMP's threads.
void bf16_matmul_nt(const Bf16Matrix& w, const float* x, int m, float* y);

// One row of w widened (an embedding's lookup).
void widen_bf16_row(const Bf16Matrix& w, int row, float* out);

// "avx512", "avx2" or "portable".
const char* bf16_kernel_name();

// The same product on a named kernel, for testing each one on a CPU that
// would choose another; false when this CPU cannot run it.
bool bf16_matmul_nt_on(std::string_view kernel, const Bf16Matrix& w, const float* x, int m,
                       float* y);

}  // namespace voxtari::speech

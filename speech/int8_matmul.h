#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace voxtari::speech {

// A weight matrix [rows][cols] as 8-bit integers with a float scale for each
// group of 32 weights along a row: 1.125 bytes a weight against bfloat16's
// 2, for the decoder's steps, which read every weight once per token. One
// scale per group rather than per row keeps a row's few large weights from
// coarsening all the others (whisper-small's character error rate on the
// test sentences: 3.3 % with a scale per row, 2.7 % per group, as with
// bfloat16). Only the weights are rounded; products widen them in
// registers and accumulate in float against float activations.
struct Int8Matrix {
  static constexpr int group = 32;
  int rows = 0, cols = 0;
  std::vector<int8_t> values;
  std::vector<float> scales;  // [rows][groups()]: weight = value · scale

  int groups() const { return (cols + group - 1) / group; }
};

// Symmetric per group: its largest magnitude becomes ±127, each weight the
// nearest step (ties to even). A group that holds no finite magnitude reads
// as zeros (scale 0).
Int8Matrix quantize_to_int8(std::span<const float> values, int rows, int cols);

// y[m x rows] = x[m x cols] · wᵀ. The kernel is chosen once by the CPU's
// features: AVX-512, AVX2 with FMA, or plain C++.
//
// Thread safety: any thread; runs on OpenMP's threads.
void int8_matmul_nt(const Int8Matrix& w, const float* x, int m, float* y);

// One row of w widened (an embedding's lookup).
void widen_int8_row(const Int8Matrix& w, int row, float* out);

// "avx512", "avx2" or "portable".
const char* int8_kernel_name();

// The same product on a named kernel, for testing each one on a CPU that
// would choose another; false when this CPU cannot run it.
bool int8_matmul_nt_on(std::string_view kernel, const Int8Matrix& w, const float* x, int m,
                       float* y);

}  // namespace voxtari::speech

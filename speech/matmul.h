#pragma once

#include <chrono>

#include "speech/bf16_matmul.h"

namespace voxtari::speech {

// The engine's matrix products, row-major, through the matrix library chosen
// at build time (matmul_onednn.cpp or matmul_openblas.cpp).

// c[m x n] = a[m x k] · b[n x k]ᵀ + beta · c: b is a linear layer's weight as
// stored, one output per row.
void matmul_nt(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
               int ldc, float beta = 0.0f);

// c[m x n] = a[m x k] · b[k x n] + beta · c.
void matmul_nn(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
               int ldc, float beta = 0.0f);

// c[m x w.rows] = a[m x w.cols] · wᵀ with a rounded to bfloat16 first: twice
// the float rate where the CPU multiplies bfloat16 natively (AVX-512 BF16,
// AMX), for the encoder's products over hundreds of rows.
void matmul_bf16_nt(int m, const float* a, const Bf16Matrix& w, float* c);

// Whether matmul_bf16_nt runs on such a kernel here; without one, narrow
// weights are only worth it where memory, not arithmetic, bounds a product
// (the decoder's steps).
//
// Thread safety: any thread.
bool bf16_gemm_is_fast();

// The threads every later product uses (the physical cores: a second
// hyper-thread on a core adds nothing to a product bound by its FMA units).
//
// Thread safety: call from the engine's thread before its products.
void set_matmul_threads(int threads);

// Time spent inside the products above on the calling thread since the last
// reset, for weighing the engine's own work against its products.
//
// Thread safety: per thread.
std::chrono::nanoseconds matmul_time();
void reset_matmul_time();

// The library's name, for figures.
const char* matmul_backend_name();

}  // namespace voxtari::speech

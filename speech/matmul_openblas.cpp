#include <cblas.h>
#include <omp.h>

#include "speech/matmul.h"
#include "speech/matmul_clock.h"

namespace voxtari::speech {

void matmul_nt(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
               int ldc, float beta) {
  detail::MatmulClock clock;
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a, lda, b, ldb, beta, c, ldc);
}

void matmul_nn(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
               int ldc, float beta) {
  detail::MatmulClock clock;
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a, lda, b, ldb, beta, c,
              ldc);
}

// OpenBLAS 0.3.21 has no bfloat16 GEMM that widens nothing: the encoder
// keeps float weights with this library.
void matmul_bf16_nt(int m, const float* a, const Bf16Matrix& w, float* c) {
  bf16_matmul_nt(w, a, m, c);
}

bool bf16_gemm_is_fast() {
  return false;
}

void set_matmul_threads(int threads) {
  openblas_set_num_threads(threads < 1 ? 1 : threads);
  // The steps between the products run on OpenMP's threads.
  omp_set_num_threads(threads < 1 ? 1 : threads);
}

std::chrono::nanoseconds matmul_time() {
  return detail::MatmulClock::total();
}
void reset_matmul_time() {
  detail::MatmulClock::total() = std::chrono::nanoseconds{0};
}

const char* matmul_backend_name() {
  return "OpenBLAS";
}

}  // namespace voxtari::speech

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

void set_matmul_threads(int threads) {
  openblas_set_num_threads(threads < 1 ? 1 : threads);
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

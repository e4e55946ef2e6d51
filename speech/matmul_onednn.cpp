#include <dnnl.h>
#include <omp.h>

#include <cstring>
#include <dnnl.hpp>
#include <string>
#include <vector>

#include "speech/matmul.h"
#include "speech/matmul_clock.h"

namespace voxtari::speech {

// oneDNN's GEMM picks its kernel by the CPU it runs on (AVX-512 where
// present) and runs on OpenMP's threads.

void matmul_nt(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
               int ldc, float beta) {
  detail::MatmulClock clock;
  dnnl_sgemm('N', 'T', m, n, k, 1.0f, a, lda, b, ldb, beta, c, ldc);
}

void matmul_nn(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
               int ldc, float beta) {
  detail::MatmulClock clock;
  dnnl_sgemm('N', 'N', m, n, k, 1.0f, a, lda, b, ldb, beta, c, ldc);
}

namespace {

using dnnl::memory;

const dnnl::engine& cpu() {
  static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

// a [m][k] in bfloat16, w [n][k] as stored (the product's kᵀ layout), c in
// float. oneDNN keeps made primitives in a cache of its own, so making one
// per call costs a lookup once a shape has been seen.
dnnl::matmul::primitive_desc bf16_matmul(int m, int n, int k) {
  const memory::desc a({m, k}, memory::data_type::bf16, memory::dims{k, 1});
  const memory::desc w({k, n}, memory::data_type::bf16, memory::dims{1, k});
  const memory::desc c({m, n}, memory::data_type::f32, memory::dims{n, 1});
  return dnnl::matmul::primitive_desc(dnnl::matmul::desc(a, w, c), cpu());
}

void bf16_gemm(int m, const float* a, const Bf16Matrix& w, float* c);

}  // namespace

void matmul_bf16_nt(int m, const float* a, const Bf16Matrix& w, float* c) {
  try {
    bf16_gemm(m, a, w, c);
  } catch (const dnnl::error&) {
    // Out of memory for the primitive or its scratch: the same product on
    // the engine's own kernel, slower but without throwing into the caller.
    bf16_matmul_nt(w, a, m, c);
  }
}

namespace {

void bf16_gemm(int m, const float* a, const Bf16Matrix& w, float* c) {
  detail::MatmulClock clock;
  thread_local std::vector<uint16_t> narrow_a;
  narrow_a.resize(static_cast<size_t>(m) * w.cols);
  narrow_bf16_into(std::span<const float>(a, narrow_a.size()), narrow_a.data());
  const auto descriptor = bf16_matmul(m, w.rows, w.cols);
  dnnl::stream stream(cpu());
  memory a_memory(descriptor.src_desc(), cpu(), narrow_a.data());
  memory w_memory(descriptor.weights_desc(), cpu(), const_cast<uint16_t*>(w.values.data()));
  memory c_memory(descriptor.dst_desc(), cpu(), c);
  dnnl::matmul(descriptor)
      .execute(stream,
               {{DNNL_ARG_SRC, a_memory}, {DNNL_ARG_WEIGHTS, w_memory}, {DNNL_ARG_DST, c_memory}});
  stream.wait();
}

}  // namespace

bool bf16_gemm_is_fast() {
  // oneDNN falls back to its reference code ("ref:any") where no native
  // bfloat16 kernel exists: correct, but far slower than float.
  static const bool fast = [] {
    try {
      const std::string kernel = bf16_matmul(64, 64, 64).impl_info_str();
      return kernel.find("bf16") != std::string::npos || kernel.find("amx") != std::string::npos;
    } catch (const dnnl::error&) {
      return false;
    }
  }();
  return fast;
}

void set_matmul_threads(int threads) {
  omp_set_num_threads(threads < 1 ? 1 : threads);
}

std::chrono::nanoseconds matmul_time() {
  return detail::MatmulClock::total();
}
void reset_matmul_time() {
  detail::MatmulClock::total() = std::chrono::nanoseconds{0};
}

const char* matmul_backend_name() {
  return "oneDNN";
}

}  // namespace voxtari::speech

// The two candidate matrix libraries at whisper-small's shapes (a 10 s
// context: 500 audio positions), each against oneDNN at the same shape.
// Run on the cores a user has: taskset -c 0,1. OpenBLAS reads
// OPENBLAS_CORETYPE from the environment; compare with and without it.
#include <cblas.h>
#include <dnnl.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"

namespace {

struct Shape {
  const char* name;
  int m, n, k;
};

constexpr Shape shapes[] = {
    {"encoder_qkvo", 500, 768, 768},        {"encoder_fc1", 500, 3072, 768},
    {"encoder_fc2", 500, 768, 3072},        {"encoder_scores", 500, 500, 64},
    {"decoder_step_qkvo", 1, 768, 768},     {"decoder_step_fc1", 1, 3072, 768},
    {"decoder_step_logits", 1, 51865, 768}, {"decoder_prefix_fc1", 4, 3072, 768},
};

std::vector<float> random_values(size_t count) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = value(random);
  return v;
}

// c = a · bᵀ, the layout of a linear layer.
void onednn(benchmark::State& state, Shape s) {
  const auto a = random_values(size_t(s.m) * s.k), b = random_values(size_t(s.n) * s.k);
  std::vector<float> c(size_t(s.m) * s.n);
  omp_set_num_threads(2);
  for (auto _ : state) {
    dnnl_sgemm('N', 'T', s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.k, 0.0f, c.data(), s.n);
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * s.m * s.n * s.k * state.iterations(), benchmark::Counter::kIsRate);
}

void openblas(benchmark::State& state, Shape s) {
  const auto a = random_values(size_t(s.m) * s.k), b = random_values(size_t(s.n) * s.k);
  std::vector<float> c(size_t(s.m) * s.n);
  openblas_set_num_threads(2);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.m, s.n, s.k, 1.0f, a.data(), s.k,
                b.data(), s.k, 0.0f, c.data(), s.n);
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * s.m * s.n * s.k * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(std::string("vs:onednn/") + s.name);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Shape& s : shapes) {
    benchmark::RegisterBenchmark((std::string("onednn/") + s.name).c_str(), onednn, s)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("openblas/") + s.name).c_str(), openblas, s)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}

// The on-device engine on two threads: a 5 s and a 10 s utterance per model,
// the real-time factor, and the engine's time against its own matrix
// products alone, measured in the same run (the rest is the engine's
// overhead: norms, softmax, GELU, the stem's gathering, decoding).
//
// VOXTARI_BENCH_WHISPER_TINY and VOXTARI_BENCH_WHISPER_SMALL name model
// folders; a model without a folder is left out. Run with taskset -c 0,1.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "speech/matmul.h"
#include "speech/whisper_engine.h"
#include "tests/speech_engine/engine_fixtures.h"

namespace {

using voxtari::speech::WhisperEngine;

// Speech from the test clips, repeated with short pauses to `seconds`.
std::vector<float> utterance(double seconds) {
  const std::vector<float> a = read_wav(test_data("a.wav")), b = read_wav(test_data("b.wav"));
  std::vector<float> out;
  const size_t length = static_cast<size_t>(seconds * 16000);
  for (int i = 0; out.size() < length; ++i) {
    const auto& clip = i % 2 ? b : a;
    out.insert(out.end(), clip.begin(), clip.end());
    out.insert(out.end(), 3200, 0.0f);
  }
  out.resize(length);
  return out;
}

double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void transcribe(benchmark::State& state, WhisperEngine* engine, double seconds) {
  const std::vector<float> samples = utterance(seconds);
  double matmul_seconds = 0;
  size_t tokens = 0;
  for (auto _ : state) {
    voxtari::speech::reset_matmul_time();
    auto transcript = engine->transcribe(samples, {});
    if (!transcript) {
      state.SkipWithError(transcript.error().c_str());
      return;
    }
    matmul_seconds += voxtari::speech::matmul_time().count() / 1e9;
    tokens = transcript->tokens.size();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["rtf"] = benchmark::Counter(
      iterations * seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["matmul_s"] = matmul_seconds / iterations;
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["peak_rss_MiB"] = peak_resident_mib();
  state.counters["weights_MiB"] = engine->weight_bytes() / 1048576.0;
}

// The products alone: a benchmark whose time is the matrix time of the
// engine's run, so that the reporter prints engine / products.
void products_of(benchmark::State& state, WhisperEngine* engine, double seconds) {
  const std::vector<float> samples = utterance(seconds);
  for (auto _ : state) {
    voxtari::speech::reset_matmul_time();
    auto transcript = engine->transcribe(samples, {});
    state.SetIterationTime(voxtari::speech::matmul_time().count() / 1e9);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<WhisperEngine>> engines;
  for (const auto& [name, variable] : {std::pair{"tiny", "VOXTARI_BENCH_WHISPER_TINY"},
                                       {"small", "VOXTARI_BENCH_WHISPER_SMALL"}}) {
    const char* folder = std::getenv(variable);
    if (!folder) continue;
    auto engine = WhisperEngine::load(folder, {.min_context_seconds = 10.0,
                                               .threads = 2,
                                               .narrow_decoder = true,
                                               .narrow_encoder = true});
    if (!engine) {
      std::fprintf(stderr, "%s\n", engine.error().c_str());
      return 1;
    }
    WhisperEngine* e = engine->get();
    engines.push_back(std::move(*engine));
    for (double seconds : {5.0, 10.0}) {
      const std::string base =
          std::string("whisper_") + name + "/" + std::to_string(static_cast<int>(seconds)) + "s";
      benchmark::RegisterBenchmark((base + "/products").c_str(), products_of, e, seconds)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "/engine").c_str(),
                                   [=](benchmark::State& state) {
                                     transcribe(state, e, seconds);
                                     state.SetLabel("vs:" + base + "/products");
                                   })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  if (engines.empty())
    std::fprintf(stderr, "set VOXTARI_BENCH_WHISPER_TINY and/or VOXTARI_BENCH_WHISPER_SMALL\n");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}

// The on-device engine on two threads: a 5 s and a 10 s utterance per model,
// the real-time factor, and the engine's time against its own matrix
// products alone, measured in the same run (the rest is the engine's
// overhead: norms, softmax, GELU, the stem's gathering, decoding).
//
// VOXTARI_BENCH_WHISPER_TINY, _BASE and _SMALL name model
// folders; a model without a folder is left out. Run with taskset -c 0,1.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "speech/matmul.h"
#include "speech/whisper_engine.h"
#include "tests/speech_engine/engine_fixtures.h"

namespace {

using voxtari::speech::WhisperEngine;

// Whole sentences of the spoken set 0.3 s apart, padded with silence to
// `seconds`: 5 s holds ja01 (3.9 s), 10 s ja01, ja02 and ja05 (9.8 s).
std::vector<float> utterance(double seconds) {
  std::vector<float> out;
  for (const char* clip : seconds < 9 ? std::vector{"ja01"} : std::vector{"ja01", "ja02", "ja05"}) {
    const auto samples = read_wav(speech_set(std::string("clips/") + clip + ".wav"));
    out.insert(out.end(), samples.begin(), samples.end());
    out.insert(out.end(), 4800, 0.0f);
  }
  out.resize(static_cast<size_t>(seconds * 16000));
  return out;
}

double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Resident now (Linux), after loading and narrowing have let go of what
// they needed on the way.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

void transcribe(benchmark::State& state, WhisperEngine* engine, double seconds) {
  const std::vector<float> samples = utterance(seconds);
  double matmul_seconds = 0;
  size_t tokens = 0;
  std::string text;
  for (auto _ : state) {
    voxtari::speech::reset_matmul_time();
    auto transcript = engine->transcribe(samples, {});
    if (!transcript) {
      state.SkipWithError(transcript.error().c_str());
      return;
    }
    matmul_seconds += voxtari::speech::matmul_time().count() / 1e9;
    tokens = transcript->tokens.size();
    text = transcript->text;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["rtf"] = benchmark::Counter(
      iterations * seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["matmul_s"] = matmul_seconds / iterations;
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["peak_rss_MiB"] = peak_resident_mib();
  state.counters["rss_MiB"] = resident_mib();
  state.counters["weights_MiB"] = engine->weight_bytes() / 1048576.0;
  std::fprintf(stderr, "%.0f s: %s\n", seconds, text.c_str());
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
                                       {"base", "VOXTARI_BENCH_WHISPER_BASE"},
                                       {"small", "VOXTARI_BENCH_WHISPER_SMALL"}}) {
    const char* folder = std::getenv(variable);
    if (!folder) continue;
    auto engine = WhisperEngine::load(folder, {.min_context_seconds = 10.0,
                                               .trailing_context_seconds = 2.0,
                                               .threads = 2,
                                               .decoder_weights = voxtari::speech::WeightType::int8,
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
    std::fprintf(stderr,
                 "set VOXTARI_BENCH_WHISPER_TINY, VOXTARI_BENCH_WHISPER_BASE and/or "
                 "VOXTARI_BENCH_WHISPER_SMALL\n");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}

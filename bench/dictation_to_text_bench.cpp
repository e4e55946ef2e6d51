// From the second press to the text, with the engine on this computer: the
// stop (its fixed wait for the last samples included), levels, resampling,
// trimming, the engine, the phrase filter and handing the text to the paste
// queue, for a 5 s and a 10 s utterance recorded at 48 kHz. Compared with
// the engine alone on the same 16 kHz samples, measured in the same run:
// the rest is what the pipeline adds.
//
// VOXTARI_BENCH_WHISPER_SMALL (or _TINY, _BASE) names a model folder. Run
// with taskset -c 0,1.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "local_engine.h"
#include "quiet_desktop.h"
#include "ratio_reporter.h"

namespace {

using namespace voxtari;
using bench::local_model;
using bench::NullConsole;

// The utterances of the engine's own benchmark: ja01 padded with silence
// to 5 s; ja01, ja02 and ja05 one after another for 10 s.
std::vector<int16_t> utterance(int seconds) {
  std::vector<int16_t> samples;
  for (const char* id : seconds == 5 ? std::vector{"ja01"} : std::vector{"ja01", "ja02", "ja05"}) {
    const auto part = bench::clip(id);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  samples.resize(static_cast<size_t>(16000) * seconds, 0);
  return samples;
}

void BM_EngineAlone(benchmark::State& state) {
  // Loaded before the first measurement, which would otherwise time it.
  bench::LocalModel& m = bench::warmed_up(local_model());
  if (!m.transcriber) return state.SkipWithError(bench::kNoModel);
  pipeline::TranscriptionInput input;
  input.samples = utterance(static_cast<int>(state.range(0)));
  NullConsole console;
  for (auto _ : state) {
    auto text = m.transcriber->transcribe(input, {console, {}, {}});
    if (!text) return state.SkipWithError(text.error().c_str());
  }
}

void BM_SecondPressToText(benchmark::State& state) {
  if (!local_model().transcriber) return state.SkipWithError(bench::kNoModel);
  bench::QuietStop rig(&bench::local_setup);

  // The microphone's 48 kHz: each 16 kHz sample three times (the program's
  // resampler takes the images above 8 kHz away again).
  const auto spoken = utterance(static_cast<int>(state.range(0)));
  SampleVector recording;
  for (int16_t s : spoken) recording.insert(recording.end(), 3, s);

  for (auto _ : state) {
    state.PauseTiming();
    rig.capture(audio::begin_recording(rig.app), recording);
    state.ResumeTiming();
    auto result = rig.stop();
    if (!result) return state.SkipWithError(result.error().c_str());
  }
  state.SetLabel("vs:BM_EngineAlone/" + std::to_string(state.range(0)));
}

}  // namespace

BENCHMARK(BM_EngineAlone)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SecondPressToText)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv);
}

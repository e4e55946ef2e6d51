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

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/recording_claim.h"
#include "pipeline/local_transcriber.h"
#include "pipeline/stop_recording.h"
#include "platform/user_temp_dir.h"
#include "quiet_desktop.h"
#include "ratio_reporter.h"

namespace {

using namespace voxtari;

constexpr uint32_t kRate = 48000;

using bench::NullConsole;
using bench::NullPaster;

std::vector<int16_t> clip(const std::string& id) {
  std::ifstream in(std::filesystem::path(VOXTARI_SPEECH_TEST_SET) / "clips" / (id + ".wav"),
                   std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                      static_cast<uint8_t>(bytes[45 + 2 * i]) << 8);
  return samples;
}

// The utterances of the engine's own benchmark: ja01 padded with silence
// to 5 s; ja01, ja02 and ja05 one after another for 10 s.
std::vector<int16_t> utterance(int seconds) {
  std::vector<int16_t> samples;
  for (const char* id : seconds == 5 ? std::vector{"ja01"} : std::vector{"ja01", "ja02", "ja05"}) {
    const auto part = clip(id);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  samples.resize(static_cast<size_t>(16000) * seconds, 0);
  return samples;
}

struct Model {
  std::string folder;
  std::unique_ptr<pipeline::LocalSpeech> engine;
  std::shared_ptr<pipeline::LocalTranscriber> transcriber;
};

Model& model() {
  static Model loaded = [] {
    Model m;
    for (const char* variable : {"VOXTARI_BENCH_WHISPER_SMALL", "VOXTARI_BENCH_WHISPER_BASE",
                                 "VOXTARI_BENCH_WHISPER_TINY"})
      if (const char* folder = std::getenv(variable)) {
        m.folder = folder;
        break;
      }
    if (m.folder.empty()) return m;
    m.engine = std::make_unique<pipeline::LocalSpeech>();
    m.transcriber = std::make_shared<pipeline::LocalTranscriber>(*m.engine, m.folder);
    return m;
  }();
  return loaded;
}

void BM_EngineAlone(benchmark::State& state) {
  Model& m = model();
  if (!m.transcriber) return state.SkipWithError("set VOXTARI_BENCH_WHISPER_SMALL");
  pipeline::TranscriptionInput input;
  input.samples = utterance(static_cast<int>(state.range(0)));
  NullConsole console;
  for (auto _ : state) {
    auto text = m.transcriber->transcribe(input, {console, {}, {}});
    if (!text) return state.SkipWithError(text.error().c_str());
  }
}

void BM_SecondPressToText(benchmark::State& state) {
  Model& m = model();
  if (!m.transcriber) return state.SkipWithError("set VOXTARI_BENCH_WHISPER_SMALL");
  static NullConsole console;
  const auto folder = platform::user_temp_dir();
  if (!folder) return state.SkipWithError(folder.error().c_str());
  const auto wav = *folder / ("voxtari-bench-" + std::to_string(::getpid()) + ".wav");
  auto services = std::make_shared<pipeline::StopRecordingServices>(
      console, std::make_shared<pipeline::InsertionQueue>(std::make_shared<NullPaster>(), console),
      [wav]() -> Result<std::filesystem::path> { return wav; });
  services->setup = [&m]() -> Result<pipeline::TranscriptionSetup> {
    pipeline::TranscriptionSetup setup;
    setup.transcriber = m.transcriber;
    return setup;
  };

  // The microphone's 48 kHz: each 16 kHz sample three times (the program's
  // resampler takes the images above 8 kHz away again).
  const auto spoken = utterance(static_cast<int>(state.range(0)));
  SampleVector recording;
  for (int16_t s : spoken) recording.insert(recording.end(), 3, s);

  AppState app = AppState::create();
  asio::thread_pool pool(2);
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t generation = audio::begin_recording(app);
    app.audio_buffer->with([&](CaptureBuffer& buffer) {
      audio::append_block(buffer, generation, recording, recording.size());
    });
    state.ResumeTiming();
    std::promise<Result<std::string>> done;
    asio::co_spawn(
        pool, pipeline::stop_recording(app, std::nullopt, services),
        [&](std::exception_ptr, Result<std::string> r) { done.set_value(std::move(r)); });
    auto result = done.get_future().get();
    if (!result) return state.SkipWithError(result.error().c_str());
  }
  pool.join();
  state.SetLabel("vs:BM_EngineAlone/" + std::to_string(state.range(0)));
}

}  // namespace

BENCHMARK(BM_EngineAlone)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SecondPressToText)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

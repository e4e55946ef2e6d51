#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "audio/capture_callback.h"
#include "audio/recording_claim.h"
#include "pipeline/audio_levels.h"
#include "pipeline/resample.h"
#include "pipeline/trim_silence.h"
#include "pipeline/wav_writer.h"
#include "ratio_reporter.h"

namespace {

using namespace voxtari;

std::vector<float> float_block(size_t samples) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> block(samples);
  for (float& s : block) s = dist(rng);
  return block;
}

// Speech-like: a tone for most of the minute, then a silent tail to cut.
std::vector<int16_t> recording(uint32_t rate, int seconds) {
  std::vector<int16_t> s(static_cast<size_t>(rate) * seconds);
  const size_t loud = s.size() * 9 / 10;
  for (size_t i = 0; i < loud; ++i)
    s[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / rate));
  return s;
}

void memcpy_bytes(benchmark::State& state, size_t bytes) {
  std::vector<char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// 10 ms blocks at 48 kHz as the capture callback sees them.
void BM_MemcpyBlock(benchmark::State& state) {
  memcpy_bytes(state, 480 * state.range(0) * sizeof(float));
}
// The conversion as the capture callback does it: straight into the
// recording's storage, reserved ahead. A second of storage written over
// again stays in the cache like the baseline's bytes; what the first touch
// of a recording's fresh pages adds is in BM_CaptureBlock.
void BM_ConvertBlock(benchmark::State& state) {
  const unsigned channels = static_cast<unsigned>(state.range(0));
  const auto block = float_block(480 * channels);
  const size_t second = 48000;
  CaptureBuffer buffer;
  buffer.generation = 1;
  buffer.samples.resize(second);
  for (auto _ : state) {
    if (buffer.samples.size() + 480 > second) buffer.samples.clear();
    benchmark::DoNotOptimize(audio::append_converted_block(buffer, 1, block, channels, second));
    benchmark::ClobberMemory();
  }
  state.SetLabel("vs:BM_MemcpyBlock/" + std::to_string(channels));
}
// The whole capture callback on a recording: the flag and its generation,
// the conversion into the recording's storage, the silence detector. Each
// recording's storage is fresh, so this includes the kernel's first touch of
// its pages.
void BM_CaptureBlock(benchmark::State& state) {
  class NullConsole final : public Console {
   public:
    void out(std::string_view) override {}
    void err(std::string_view) override {}
  } console;
  const unsigned channels = static_cast<unsigned>(state.range(0));
  AppState app = AppState::create();
  auto detector = std::make_shared<audio::SilenceDetector>(app.auto_stopped);
  detector->arm(5.0f, 1000);
  audio::CaptureCallback capture(app, detector, channels, 48000, console);
  const auto block = float_block(480 * channels);
  size_t blocks = 0;
  for (auto _ : state) {
    // A stop and a new start every minute, as in use: the stop takes the
    // buffer's storage with the samples, and the start reserves new storage.
    if (blocks++ % 6000 == 0) {
      state.PauseTiming();
      if (auto stopped = audio::claim_recording(app)) audio::collect_late_blocks(app, *stopped);
      audio::begin_recording(app);
      state.ResumeTiming();
    }
    capture(block);
  }
  state.SetLabel("vs:BM_MemcpyBlock/" + std::to_string(channels));
}
BENCHMARK(BM_MemcpyBlock)->Arg(1)->Arg(2);
BENCHMARK(BM_ConvertBlock)->Arg(1)->Arg(2);
BENCHMARK(BM_CaptureBlock)->Arg(1)->Arg(2);

void BM_MemcpyMinute(benchmark::State& state) {
  memcpy_bytes(state, static_cast<size_t>(state.range(0)) * 60 * sizeof(int16_t));
}
void BM_ConditionMinute(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  auto samples = recording(rate, 60);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pipeline::measure_levels(samples));
    auto resampled = pipeline::resample_audio(samples, rate);
    benchmark::DoNotOptimize(pipeline::trim_silence(*resampled));
  }
  state.SetLabel("vs:BM_MemcpyMinute/" + std::to_string(rate));
}
BENCHMARK(BM_MemcpyMinute)->Arg(48000)->Arg(44100)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConditionMinute)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

void BM_SaveWavMinute(benchmark::State& state) {
  auto samples = recording(16000, 60);
  const auto path = std::filesystem::temp_directory_path() / "voxtari-bench.wav";
  for (auto _ : state) benchmark::DoNotOptimize(pipeline::save_wav(samples, path, 16000));
  std::filesystem::remove(path);
  state.SetLabel("vs:BM_MemcpyMinute/16000");
}
BENCHMARK(BM_SaveWavMinute)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv);
}

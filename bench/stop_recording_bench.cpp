// The local cost of stop_recording for a minute of 48 kHz audio, against a
// loopback service that answers at once, without the fixed 200 ms wait:
// copy, levels, resampling, trimming, the WAV file, reading it back, the
// HTTP round trip over loopback, the answer, queueing the text for pasting and
// the file's deletion. Compared with one memcpy of the recording. The service
// reads each request to its end without parsing it, so that its own work is
// not counted as the stop's. Run it in a desktop session (or with
// XDG_RUNTIME_DIR set to a folder on a memory file system), where the file
// goes where the program puts it.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <numbers>

#include "audio/recording_claim.h"
#include "discarding_service.h"
#include "pipeline/stop_recording.h"
#include "platform/user_temp_dir.h"
#include "quiet_desktop.h"
#include "ratio_reporter.h"

namespace {

using namespace voxtari;

constexpr uint32_t kRate = 48000;
constexpr int kSeconds = 60;

SampleVector minute_recording() {
  SampleVector s(static_cast<size_t>(kRate) * kSeconds, 0);
  const size_t loud = s.size() * 9 / 10;
  for (size_t i = 0; i < loud; ++i)
    s[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / kRate));
  return s;
}

using bench::NullConsole;
using bench::NullPaster;

void BM_MemcpyRecording(benchmark::State& state) {
  const auto from = minute_recording();
  std::vector<int16_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(int16_t));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void BM_StopRecordingLocal(benchmark::State& state) {
  bench::DiscardingService service;
  ::setenv("ROZE_API_URL", service.url().c_str(), 1);
  ::unsetenv("WHISPER_API_KEY");
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(proxy);

  static NullConsole console;
  // Where the program puts its recording: the session's runtime folder (a
  // memory file system on a desktop) when there is one.
  const auto folder = platform::user_temp_dir();
  if (!folder) {
    state.SkipWithError(folder.error().c_str());
    return;
  }
  const auto wav = *folder / ("voxtari-bench-" + std::to_string(::getpid()) + ".wav");
  auto services = std::make_shared<pipeline::StopRecordingServices>(
      console, std::make_shared<pipeline::InsertionQueue>(std::make_shared<NullPaster>(), console),
      [wav]() -> Result<std::filesystem::path> { return wav; });
  services->settle_time = std::chrono::milliseconds(0);

  AppState app = AppState::create();
  const SampleVector recording = minute_recording();
  asio::thread_pool pool(2);
  for (auto _ : state) {
    // The stop takes the samples out of the buffer; putting them back is
    // the capture's cost, not the stop's.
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
    if (!result) state.SkipWithError(result.error().c_str());
  }
  pool.join();
  state.SetLabel("vs:BM_MemcpyRecording");
}

}  // namespace

// The work runs on the pool, the request thread and the server, so wall time
// is what counts here.
BENCHMARK(BM_MemcpyRecording)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StopRecordingLocal)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv);
}

#include "pipeline/stop_recording.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <system_error>

#include "audio/recording_claim.h"
#include "pipeline/elapsed.h"
#include "pipeline/endpoint_transcriber.h"
#include "platform/user_temp_dir.h"

namespace voxtari::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

Result<std::filesystem::path> default_wav_path() {
  auto dir = platform::user_temp_dir();
  if (!dir) return failure(dir.error());
  return *dir / kWavFileName;
}

void remove_wav_file_now(const StopRecordingServices& services) {
  if (auto path = services.wav_path()) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

// Under the gate, so that the file of a call that has just written it is
// not deleted before its bytes have been read back.
asio::awaitable<void> remove_wav_file(StopRecordingServices& services) {
  auto lease = co_await services.wav_gate.acquire();
  remove_wav_file_now(services);
}

}  // namespace

void remove_leftover_wav_file(const StopRecordingServices& services) {
  remove_wav_file_now(services);
}

std::shared_ptr<StopRecordingServices> make_stop_recording_services(
    Console& console, std::shared_ptr<InsertionQueue> insertions) {
  return std::make_shared<StopRecordingServices>(console, std::move(insertions), &default_wav_path);
}

asio::awaitable<Result<std::string>> stop_recording(
    AppState state, std::optional<std::string> user_id,
    std::shared_ptr<StopRecordingServices> services) {
  Console& console = services->console;
  const auto started = Clock::now();
  console.out("[PERF] stop_recording 開始");

  // One step: a second stop finds nothing, and a start from here on begins
  // a new recording without touching this one.
  std::optional<audio::ClaimedRecording> recording = audio::claim_recording(state);
  if (!recording) co_return failure(kNotRecording);
  StopOrder::Turn turn = services->order.take();

  if (services->recording_claimed)
    services->recording_claimed(recording->generation, recording->sample_rate, recording->samples);

  // Blocks that were read just before the claim may still be on their way;
  // they find this recording by its generation.
  asio::steady_timer settle(co_await asio::this_coro::executor, services->settle_time);
  co_await settle.async_wait(asio::use_awaitable);
  console.out("[PERF] 録音停止処理: " + format_elapsed(Clock::now() - started));
  audio::collect_late_blocks(state, *recording);

  SampleVector samples = std::move(recording->samples);
  const uint32_t device_rate = recording->sample_rate;
  const double audio_seconds =
      device_rate ? static_cast<double>(samples.size()) / device_rate : 0.0;

  TranscriptionSetup setup;
  if (services->setup) {
    auto chosen = services->setup();
    if (!chosen) co_return failure(std::move(chosen.error()));
    setup = std::move(*chosen);
  }
  if (!setup.transcriber) setup.transcriber = environment_transcriber();
  if (services->live_phrases) {
    if (auto joined = services->live_phrases(recording->generation, device_rate, setup))
      setup.transcriber = std::move(joined);
  }
  if (services->texts_private && services->texts_private()) setup.text_in_lines = false;
  const std::string service = setup.transcriber->name();
  TranscriptionContext context{
      console, {services->wav_path, &services->wav_gate}, services->limits};
  auto result = co_await transcribe_recording(std::move(samples), device_rate, std::move(user_id),
                                              std::move(context), std::move(setup));
  // The file holds the user's voice: it goes whatever the outcome.
  co_await remove_wav_file(*services);
  if (!result) co_return failure(std::move(result.error()));
  if (result->kind == RecordingTranscription::Kind::kInventedPhrase) co_return std::string();

  if (result->kind == RecordingTranscription::Kind::kText) {
    co_await turn.wait();
    InsertionQueue::Delivered delivered;
    if (services->dictation_log) {
      delivered = services->dictation_log(FinishedDictation{
          result->text, std::chrono::system_clock::now(), audio_seconds, service});
    }
    const auto queued = Clock::now();
    services->insertions->push(result->text, std::move(delivered));
    console.out("[PERF] 貼り付けスレッド起動: " + format_elapsed(Clock::now() - queued));
  } else {
    console.out("空の結果のためペーストをスキップ");
  }

  console.out("[PERF] stop_recording 全体: " + format_elapsed(Clock::now() - started));
  co_return std::move(result->text);
}

}  // namespace voxtari::pipeline

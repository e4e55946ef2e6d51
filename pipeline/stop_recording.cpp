#include "pipeline/stop_recording.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "pipeline/elapsed.h"

namespace voxtari::pipeline {

using Clock = std::chrono::steady_clock;

asio::awaitable<Result<std::string>> stop_recording(AppState state,
                                                    std::optional<std::string> /*user_id*/,
                                                    Console& console) {
  const auto started = Clock::now();
  console.out("[PERF] stop_recording 開始");

  const bool was_recording = state.is_recording->get();
  const bool auto_stopped = state.auto_stopped->get();
  if (!was_recording && !auto_stopped) co_return failure(kNotRecording);
  if (was_recording) state.is_recording->set(false);

  // Blocks that read is_recording just before it was cleared may still be
  // on their way into the buffer.
  asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  co_await settle.async_wait(asio::use_awaitable);
  console.out("[PERF] 録音停止処理: " + format_elapsed(Clock::now() - started));

  co_return failure("文字起こし機能はまだ利用できません");
}

}  // namespace voxtari::pipeline

#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "audio/app_state.h"
#include "audio/silence_detector.h"
#include "core/result.h"
#include "shell/command_handler.h"

namespace voxtari::app {

// The stop_recording body, given the optional user id.
using StopRecordingBody =
    std::function<asio::awaitable<Result<std::string>>(std::optional<std::string> user_id)>;

// The three commands of the page interface: argument checking with the
// command layer's own error texts, then check_auto_stopped answered at once
// and start_recording / stop_recording run as tasks on the worker pool.
// Any other command goes to `others` when given.
class CommandDispatcher final : public shell::CommandHandler {
 public:
  CommandDispatcher(AppState state, std::shared_ptr<audio::SilenceDetector> detector,
                    asio::any_io_executor workers, StopRecordingBody stop_recording,
                    std::shared_ptr<const shell::CommandHandler> others = nullptr);

  // Thread safety: call from the page-message thread. `reply` runs exactly
  // once: on the calling thread for check_auto_stopped and for every
  // name or argument error, on a worker thread for the two tasks.
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override;

 private:
  AppState state_;
  std::shared_ptr<audio::SilenceDetector> detector_;
  asio::any_io_executor workers_;
  StopRecordingBody stop_recording_;
  std::shared_ptr<const shell::CommandHandler> others_;
};

}  // namespace voxtari::app

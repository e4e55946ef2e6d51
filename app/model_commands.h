#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "pipeline/local_speech.h"
#include "settings/service_config.h"
#include "shell/command_handler.h"

namespace voxtari::app {

// The on-device engine's model, for the service panel and the main page:
//   get_local_model {}                  -> status
//   download_local_model {model}        -> status (the download goes on)
//   cancel_local_model_download {}      -> status
//   remove_local_model {model}          -> status
// The status: {model: the settings' model, state: "missing" | "downloading"
// | "loading" | "ready" | "failed", message, doneBytes, totalBytes,
// bytesPerSecond, weightBytes, offered: [{id, label, downloadBytes,
// memoryBytes, speed, onDisk}]}. The page asks again while a download runs.
class ModelCommands final : public shell::CommandHandler {
 public:
  ModelCommands(std::shared_ptr<settings::ServiceConfig> config, pipeline::LocalSpeech& engine,
                asio::any_io_executor workers);

  static bool handles(std::string_view command);

  // Thread safety: call from the page-message thread; the work and `reply`
  // run on a worker thread (removal waits for the speech thread).
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override;

 private:
  std::shared_ptr<settings::ServiceConfig> config_;
  pipeline::LocalSpeech& engine_;
  asio::any_io_executor workers_;
};

}  // namespace voxtari::app

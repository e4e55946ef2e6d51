#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/console.h"
#include "settings/service_config.h"
#include "shell/command_handler.h"

namespace voxtari::app {

// The service panel's commands. The page sees the settings, where each key is
// kept ("keyring", "session" or "none"), never a key itself:
//   get_service_settings {}                       -> view
//   save_service_settings {settings}              -> view
//   save_dictionary {dictionary}                  -> view
//   set_api_key {service, key}                    -> view
//   remove_api_key {service}                      -> view
//   test_service_connection {}                    -> the service's answer text
//   check_service {}                              -> {ready, problem}
// The view: {service, url, model, language, dictionary, services: the
// service table (services_json), keys: {id: place} for each service that
// takes a key, keyringNote, environment: [names], fileProblem}.
class ServiceCommands final : public shell::CommandHandler {
 public:
  ServiceCommands(std::shared_ptr<settings::ServiceConfig> config, asio::any_io_executor workers,
                  Console& console, std::string file_problem);

  static bool handles(std::string_view command);

  // Thread safety: call from the page-message thread; the work and `reply`
  // run on a worker thread (the secret store and the network block). The
  // commands that change settings or keys run one at a time in the order
  // they were invoked, so that the last one sent is the one that stays.
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override;

 private:
  std::shared_ptr<settings::ServiceConfig> config_;
  asio::any_io_executor workers_;
  asio::strand<asio::any_io_executor> changes_;
  Console& console_;
  std::string file_problem_;
};

}  // namespace voxtari::app

// The service panel's commands as the program runs them, with the system's
// secret store and the settings file under $XDG_CONFIG_HOME, for the keyring
// test:
//   voxtari_service_probe view                  prints the page's view
//   voxtari_service_probe set-key SERVICE KEY   stores a key, prints the view
//   voxtari_service_probe has-key SERVICE KEY   exit 0 when the key a
//                                               transcription would send is KEY
// Every line the program would write goes to standard output or error.
#include <asio/io_context.hpp>
#include <iostream>
#include <string>

#include "app/service_commands.h"
#include "core/console.h"
#include "pipeline/endpoint_transcriber.h"
#include "settings/service_config.h"
#include "settings/settings_file.h"

using namespace voxtari;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  Console& console = process_console();
  settings::SettingsFile file(settings::default_settings_path());
  auto config = std::make_shared<settings::ServiceConfig>(
      file, platform::make_system_secret_store(), console);

  if (args[0] == "has-key" && args.size() == 3) {
    if (!settings::find_service(args[1])) return 2;
    auto saved = config->save_service({args[1], "http://127.0.0.1:9/v1/audio/transcriptions"});
    if (!saved) return 2;
    auto setup = config->setup();
    if (!setup) return 1;
    const auto* http = dynamic_cast<const pipeline::EndpointTranscriber*>(setup->transcriber.get());
    return http && http->endpoint().api_key == args[2] ? 0 : 1;
  }

  nlohmann::json command_args = nlohmann::json::object();
  std::string command = "get_service_settings";
  if (args[0] == "set-key" && args.size() == 3) {
    command = "set_api_key";
    command_args = {{"service", args[1]}, {"key", args[2]}};
  } else if (args[0] != "view") {
    return 2;
  }
  asio::io_context workers;
  const app::ServiceCommands commands(config, workers.get_executor(), console, file.problem());
  int status = 1;
  commands.invoke(command, command_args, [&](Result<nlohmann::json> answer) {
    if (!answer) {
      console.err(answer.error());
      return;
    }
    console.out(answer->dump());
    status = 0;
  });
  workers.run();
  return status;
}

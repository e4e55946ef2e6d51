// The service panel's commands as the program runs them, with the system's
// secret store and the settings file under $XDG_CONFIG_HOME, for the keyring
// test:
//   voxtari_service_probe view                  prints the page's view
//   voxtari_service_probe set-key SERVICE KEY   stores a key, prints the view
//   voxtari_service_probe has-key SERVICE KEY   exit 0 when the key a
//                                               transcription would send is KEY
//   voxtari_service_probe dictations SERVICE KEY
//       as many transcriptions' setups at once as the program has workers;
//       prints "setup failed: ERROR" or "setup without its key" for each,
//       "pool free" once a later job has run on the same pool, then asks
//       again every half second until a setup carries KEY ("key used", exit
//       0) or 90 s have passed
//   voxtari_service_probe remove-after SERVICE FILE
//       prints the view, waits until FILE exists, then removes the key as
//       the panel's 削除 does and prints the view or the error
// Every line the program would write goes to standard output or error.
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "app/service_commands.h"
#include "core/console.h"
#include "pipeline/endpoint_transcriber.h"
#include "settings/service_config.h"
#include "settings/settings_file.h"

using namespace voxtari;

namespace {

// The key the setup's transcriber would send, or an error.
Result<std::string> key_of(settings::ServiceConfig& config) {
  auto setup = config.setup();
  if (!setup) return failure(setup.error());
  const auto* http = dynamic_cast<const pipeline::EndpointTranscriber*>(setup->transcriber.get());
  if (!http) return failure("not a transcriber over HTTP");
  return http->endpoint().api_key.value_or("");
}

int dictations(settings::ServiceConfig& config, Console& console, const std::string& key) {
  constexpr int kWorkers = 4;  // as the program's pool
  asio::thread_pool pool(kWorkers);
  for (int i = 0; i < kWorkers; ++i)
    asio::post(pool, [&] {
      auto sent = key_of(config);
      console.out(!sent           ? "setup failed: " + sent.error()
                  : sent->empty() ? std::string("setup without its key")
                                  : std::string("setup with a key"));
    });
  std::promise<void> ran;
  asio::post(pool, [&] { ran.set_value(); });
  ran.get_future().wait();
  console.out("pool free");
  for (int i = 0; i < 180; ++i) {
    if (auto sent = key_of(config); sent && *sent == key) {
      console.out("key used");
      pool.join();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  pool.join();
  return 1;
}

}  // namespace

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

  if (args[0] == "dictations" && args.size() == 3) {
    if (!settings::find_service(args[1])) return 2;
    if (!config->save_service({args[1], "http://127.0.0.1:9/v1/audio/transcriptions"})) return 2;
    return dictations(*config, console, args[2]);
  }

  nlohmann::json command_args = nlohmann::json::object();
  std::string command = "get_service_settings";
  asio::io_context workers;
  const app::ServiceCommands commands(config, workers.get_executor(), console, file.problem());
  int status = 1;
  const auto answer = [&](Result<nlohmann::json> answer) {
    if (!answer) {
      console.err(answer.error());
      return;
    }
    console.out(answer->dump());
    status = 0;
  };
  if (args[0] == "remove-after" && args.size() == 3) {
    commands.invoke(command, command_args, answer);
    workers.run();
    workers.restart();
    for (int i = 0; i < 600 && !std::filesystem::exists(args[2]); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = 1;
    commands.invoke("remove_api_key", {{"service", args[1]}}, answer);
    workers.run();
    return status;
  }
  if (args[0] == "set-key" && args.size() == 3) {
    command = "set_api_key";
    command_args = {{"service", args[1]}, {"key", args[2]}};
  } else if (args[0] != "view") {
    return 2;
  }
  commands.invoke(command, command_args, answer);
  workers.run();
  return status;
}

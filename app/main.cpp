// Until the window shell exists, the program answers the page commands as
// JSON lines on standard input, one call a line:
//   {"command": "start_recording", "args": {"autoStopDuration": 5, "silenceThreshold": 1000}}
// and writes each answer as {"ok": value} or {"error": text} on standard output.
#include <asio/thread_pool.hpp>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "app/console.h"
#include "pipeline/stop_recording.h"
#include "voxtari_version.h"

int main() {
  using namespace voxtari;
  std::cerr << kProductName << ' ' << kVersion
            << ": no window yet; send commands as JSON lines on standard input" << std::endl;

  AppState state = AppState::create();
  auto detector = std::make_shared<audio::SilenceDetector>(state.auto_stopped);
  asio::thread_pool workers(4);
  Console& console = process_console();
  app::CommandDispatcher dispatcher(
      state, detector, workers.get_executor(), [state, &console](std::optional<std::string> user) {
        return pipeline::stop_recording(state, std::move(user), console);
      });

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto call = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
      console.out(R"({"error":"expected {\"command\": name, \"args\": {...}}"})");
      continue;
    }
    dispatcher.invoke(
        call["command"].get<std::string>(), call.value("args", nlohmann::json::object()),
        [&console](Result<nlohmann::json> answer) {
          nlohmann::json reply;
          if (answer)
            reply["ok"] = *answer;
          else
            reply["error"] = answer.error();
          console.out(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
  }
  workers.join();
  return 0;
}

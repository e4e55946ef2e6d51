/*
 * Answers the microphone commands of the settings page. The preview's switch and its readings are
 * handled on the calling thread, while listing devices and changing the choice are posted to
 * workers. Changes go through a strand, so saves never overlap and the last one sent is the one
 * that stays. The choice and the preview are shared with the audio side through shared pointers.
 */
#include "app/microphone_commands.h"

#include <asio/post.hpp>
#include <cstdio>

namespace voxtari::app {
namespace {

using nlohmann::json;

constexpr std::string_view kGet = "get_input_devices";
constexpr std::string_view kSet = "set_input_device";
constexpr std::string_view kPreview = "set_input_preview";
constexpr std::string_view kRead = "read_input_preview";

Result<json> view(const MicrophoneCommands::ListDevices& list, const audio::InputChoice& choice) {
  auto devices = list();
  if (!devices) return failure(devices.error());
  json out = json::array();
  for (const auto& device : *devices) out.push_back({{"id", device.id}, {"label", device.label}});
  return json{{"devices", std::move(out)},
              {"chosen", choice.wanted()},
              {"fallenBack", choice.fallen_back()}};
}

}  // namespace

// A missing section, a section that is not an object and a "device" that is not a string all give
// the empty id, so {"device": 5} means the system's default.
std::string saved_input_device(const settings::SettingsFile& file) {
  const json section = file.section(kMicrophoneSection);
  if (!section.is_object()) return {};
  const auto device = section.find("device");
  if (device == section.end() || !device->is_string()) return {};
  return device->get<std::string>();
}

// The strand is made from the member workers_, as the parameter has been moved from by then;
// workers_ must therefore stay declared before changes_.
MicrophoneCommands::MicrophoneCommands(std::shared_ptr<audio::InputChoice> choice,
                                       std::shared_ptr<audio::InputPreview> preview,
                                       settings::SettingsFile& file, asio::any_io_executor workers,
                                       Console* report, ListDevices list)
    : choice_(std::move(choice)),
      preview_(std::move(preview)),
      file_(file),
      workers_(std::move(workers)),
      changes_(asio::make_strand(workers_)),
      report_(report),
      list_(std::move(list)) {}

bool MicrophoneCommands::handles(std::string_view command) {
  return command == kGet || command == kSet || command == kPreview || command == kRead;
}

void MicrophoneCommands::invoke(std::string_view command, const nlohmann::json& args,
                                shell::CommandReply reply) const {
  if (command == kPreview) {
    if (!args.is_object() || !args.contains("shown") || !args["shown"].is_boolean())
      return reply(
          failure("invalid args `shown` for command `set_input_preview`: expected a boolean"));
    preview_->show(args["shown"].get<bool>());
    return reply(json(nullptr));
  }
  if (command == kRead) {
    const float level = preview_->level().take();
    if (report_) {
      // A level from 0 to 1 needs 16 bytes here: ten for the prefix, five for a number such as
      // 0.123 and the closing null.
      char line[32];
      std::snprintf(line, sizeof line, "[PREVIEW] %.3f", static_cast<double>(level));
      report_->out(line);
    }
    return reply(json{{"level", level}, {"fallenBack", choice_->fallen_back()}});
  }
  if (command == kGet) {
    // Posted to the pool and not to the strand, so a listing can run beside a change and show the
    // choice from before or after it.
    asio::post(workers_, [list = list_, choice = choice_, reply = std::move(reply)] {
      reply(view(list, *choice));
    });
    return;
  }
  if (command != kSet) return reply(failure("command " + std::string(command) + " not found"));
  if (!args.is_object() || !args.contains("device") || !args["device"].is_string())
    return reply(
        failure("invalid args `device` for command `set_input_device`: expected a string"));
  asio::post(changes_, [list = list_, choice = choice_, &file = file_,
                        device = args["device"].get<std::string>(), reply = std::move(reply)] {
    // Saved before it is applied: when the write fails, the choice in use stays as it was and the
    // page gets the error.
    if (auto saved = file.save_section(kMicrophoneSection, json{{"device", device}}); !saved)
      return reply(failure(saved.error()));
    choice->choose(device);
    reply(view(list, *choice));
  });
}

}  // namespace voxtari::app

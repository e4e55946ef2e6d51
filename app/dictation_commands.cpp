/*
 * Turns page commands into direct calls on the dictation controller and answers within the same
 * call. Arguments are read before the controller is touched, so an argument error leaves its user
 * and settings as they were.
 */
#include "app/dictation_commands.h"

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/dictation_wiring.h"

namespace voxtari::app {
namespace {

constexpr std::string_view kPress = "dictation_press";
constexpr std::string_view kRelease = "dictation_release";
constexpr std::string_view kSettings = "dictation_settings";
constexpr std::string_view kUser = "dictation_user";
constexpr std::string_view kState = "dictation_state";

}  // namespace

bool DictationCommands::handles(std::string_view command) {
  return command == kPress || command == kRelease || command == kSettings || command == kUser ||
         command == kState;
}

void DictationCommands::invoke(std::string_view command, const nlohmann::json& args,
                               shell::CommandReply reply) const {
  if (command == kPress) {
    controller_->press();
    return reply(nlohmann::json());
  }
  if (command == kRelease) {
    controller_->release();
    return reply(nlohmann::json());
  }
  if (command == kState) return reply(dictation_state_json(controller_->state()));
  if (command == kUser) {
    auto user = read_optional_string(args, kUser, "userId");
    if (!user) return reply(failure(user.error()));
    controller_->set_user(std::move(*user));
    return reply(nlohmann::json());
  }
  // No name test guards this last part: a name that matches none of the four above is treated as
  // dictation_settings, so ask handles() first. Both numbers are read before set_settings, so a
  // bad threshold discards a good duration as well.
  auto duration = read_f32(args, kSettings, "autoStopDuration");
  if (!duration) return reply(failure(duration.error()));
  auto threshold = read_i16(args, kSettings, "silenceThreshold");
  if (!threshold) return reply(failure(threshold.error()));
  // Unlike the numbers, pushToTalk never causes an error: a missing key, null or the string "true"
  // all count as false.
  const auto push_to_talk = args.is_object() ? args.find("pushToTalk") : args.end();
  const bool held = args.is_object() && push_to_talk != args.end() && push_to_talk->is_boolean() &&
                    push_to_talk->get<bool>();
  controller_->set_settings({*duration, *threshold, held});
  reply(nlohmann::json());
}

}  // namespace voxtari::app

#pragma once

#include <memory>
#include <string_view>

#include "dictation/dictation_controller.h"
#include "shell/command_handler.h"

namespace voxtari::app {

// The page's side of the dictation's controller: its button's press, the
// settings a start uses, the signed-in user, and the state for a page that
// has just been loaded.
//
//   dictation_press    {}                                   → null
//   dictation_release  {}                                   → null
//   dictation_settings {autoStopDuration, silenceThreshold, pushToTalk} → null
//   dictation_user     {userId: string | null}              → null
//   dictation_state    {}                                   → the state (see dictation_state_json)
class DictationCommands final : public shell::CommandHandler {
 public:
  explicit DictationCommands(std::shared_ptr<dictation::DictationController> controller)
      : controller_(std::move(controller)) {}

  static bool handles(std::string_view command);

  // Thread safety: the page-message thread, which is the controller's owner;
  // `reply` runs before this returns.
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override;

 private:
  std::shared_ptr<dictation::DictationController> controller_;
};

}  // namespace voxtari::app

#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/clipboard_paster.h"
#include "shell/command_handler.h"

namespace voxtari::app {

// set_paste_keys { pasteKeys: "auto" | "ctrl+v" | "ctrl+shift+v" |
// "shift+insert" }: the keys the next pastes press. The page keeps the
// setting and tells it at start-up (when it is not the automatic one) and on
// every change. Any other command goes to `others` when given.
class PasteKeysCommand final : public shell::CommandHandler {
 public:
  PasteKeysCommand(std::shared_ptr<platform::ClipboardPaster> paster,
                   std::shared_ptr<const shell::CommandHandler> others = nullptr);

  // Thread safety: call from the page-message thread. `reply` runs exactly
  // once, on the calling thread for set_paste_keys.
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override;

 private:
  std::shared_ptr<platform::ClipboardPaster> paster_;
  std::shared_ptr<const shell::CommandHandler> others_;
};

}  // namespace voxtari::app

#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/command_handler.h"

namespace voxtari::app {

// The program's place on the desktop, which the page keeps with its other
// settings and hands over at every start:
//   get_desktop_settings {}               -> view
//   set_close_to_tray {enabled}           -> view
//   set_start_at_login {enabled}          -> view
// The view: {trayAvailable, closeToTray, startAtLogin}. Closing to the tray
// needs a tray; the login entry is the file itself, not a remembered flag.
class DesktopCommands final : public shell::CommandHandler {
 public:
  // `close_to_tray` is read by the window shell when the main window is
  // closed; `program` is what the login entry starts.
  DesktopCommands(bool tray_available, std::shared_ptr<std::atomic<bool>> close_to_tray,
                  std::string program);

  static bool handles(std::string_view command);

  // Thread safety: the page-message thread; replies at once (one small file).
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override;

 private:
  nlohmann::json view() const;

  bool tray_available_;
  std::shared_ptr<std::atomic<bool>> close_to_tray_;
  std::string program_;
};

}  // namespace voxtari::app

/*
 * Lets the page read and change the close-to-tray flag and the login entry. Each successful
 * command, setter or not, replies with the same freshly built view, so the page sees the resulting
 * state instead of an echo of its request. The flag is an atomic shared with its reader outside
 * this class; the login entry is asked for again each time.
 */
#include "app/desktop_commands.h"

#include "app/command_args.h"
#include "platform/login_start.h"

namespace voxtari::app {
namespace {

constexpr std::string_view kGet = "get_desktop_settings";
constexpr std::string_view kCloseToTray = "set_close_to_tray";
constexpr std::string_view kStartAtLogin = "set_start_at_login";

Result<bool> read_enabled(const nlohmann::json& args, std::string_view command) {
  // The tests run in this order because the const operator[] requires an existing key. There is no
  // conversion: 1 and "true" are refused.
  if (!args.is_object() || !args.contains("enabled") || !args["enabled"].is_boolean())
    return failure("invalid args `enabled` for command `" + std::string(command) +
                   "`: expected a boolean");
  return args["enabled"].get<bool>();
}

}  // namespace

DesktopCommands::DesktopCommands(bool tray_available,
                                 std::shared_ptr<std::atomic<bool>> close_to_tray,
                                 std::string program)
    : tray_available_(tray_available),
      close_to_tray_(std::move(close_to_tray)),
      program_(std::move(program)) {}

bool DesktopCommands::handles(std::string_view command) {
  return command == kGet || command == kCloseToTray || command == kStartAtLogin;
}

nlohmann::json DesktopCommands::view() const {
  return {{"trayAvailable", tray_available_},
          {"closeToTray", tray_available_ && close_to_tray_->load()},
          {"startAtLogin", platform::starts_at_login()}};
}

void DesktopCommands::invoke(std::string_view command, const nlohmann::json& args,
                             shell::CommandReply reply) const {
  if (command == kGet) return reply(view());
  auto enabled = read_enabled(args, command);
  if (!enabled) return reply(failure(enabled.error()));
  if (command == kCloseToTray) {
    close_to_tray_->store(*enabled);
    return reply(view());
  }
  // Reached by whatever name is not one of the two above, so callers must filter with handles()
  // first.
  if (auto done = platform::set_start_at_login(*enabled, program_); !done)
    return reply(failure(done.error()));
  reply(view());
}

}  // namespace voxtari::app

/*
 * Maps the program's arguments to one start mode and holds the matching help text. The argument
 * count is settled before the option is compared, and options match exactly, case included. A new
 * option has to be added to the parser and to the usage text alike.
 */
#include "app/command_line.h"

namespace voxtari::app {

Result<Invocation> parse_command_line(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return Invocation::run;
  // Checked before the first option is looked at, so two valid options fail as well: "--toggle
  // --hidden" gives "too many arguments: --hidden after --toggle".
  if (arguments.size() > 1)
    return failure("too many arguments: " + std::string(arguments[1]) + " after " +
                   std::string(arguments[0]));
  const std::string_view option = arguments[0];
  if (option == "--toggle") return Invocation::toggle;
  if (option == "--hidden") return Invocation::hidden;
  if (option == "--help" || option == "-h") return Invocation::help;
  if (option == "--version") return Invocation::version;
  return failure("unknown option: " + std::string(option));
}

std::string usage_text() {
  return "Usage: voxtari [--toggle | --hidden | --help | --version]\n"
         "\n"
         "Without an option, starts Voxtari (one instance per user).\n"
         "\n"
         "  --toggle   start or stop a dictation in the running Voxtari, as its\n"
         "             global shortcut does; bind it to a key in the desktop's\n"
         "             keyboard settings where the shortcut cannot be registered\n"
         "             (GNOME on Wayland, for one). Exits 1 when Voxtari is not\n"
         "             running.\n"
         "  --hidden   start with the main window in the tray, where the desktop\n"
         "             has one (the login entry starts it so)\n"
         "  --help     show this text\n"
         "  --version  show the version\n";
}

}  // namespace voxtari::app

// Systems without a window shell yet: the program starts, says that its
// desktop is missing here and ends.
#include "shell/desktop_shell.h"
#include "shell/update_dialog.h"

namespace voxtari::shell {

namespace {
constexpr const char* kUnavailable = "The desktop window is not available on this system";
}  // namespace

void prepare_web_engine() {}

Result<DisplayProtocol> open_desktop_display() {
  return failure(kUnavailable);
}

bool desktop_offers_shortcut_portal() {
  return false;
}

bool desktop_has_tray() {
  return false;
}

int run_desktop_shell(const DesktopShellSetup& setup) {
  setup.console.err(kUnavailable);
  return 1;
}

// Without a window there is no one to ask: the answer is no.
void ask_yes_no(const std::string&, const std::string&, std::function<void(bool yes)> answer) {
  if (answer) answer(false);
}

}  // namespace voxtari::shell

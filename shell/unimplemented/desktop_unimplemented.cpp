// Systems without a desktop of their own yet: the program starts, says that
// its desktop is missing here and ends.
#include "shell/desktop.h"
#include "shell/update_dialog.h"

namespace voxtari::shell {

void prepare_desktop() {}

Result<std::unique_ptr<Desktop>> open_desktop(Console&) {
  return failure("The desktop window is not available on this system");
}

// Without a window there is no one to ask: the answer is no.
void ask_yes_no(const std::string&, const std::string&, std::function<void(bool yes)> answer) {
  if (answer) answer(false);
}

}  // namespace voxtari::shell

// paste_text on X11: the CLIPBOARD selection and an XTest Ctrl+V.
#include <chrono>
#include <thread>

#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_keystrokes.h"
#include "platform/paste_text.h"

namespace voxtari::platform {

using namespace std::chrono_literals;

// Applications read the clipboard when they handle the keystroke, which can
// be well after it was sent. The earlier text goes back once a request for
// the clipboard's text has been answered after the keystroke, but not
// before 50 ms and not after 1 s (for targets that never ask).
constexpr auto kSettle = 100ms;
constexpr auto kEarliestRestore = 50ms;
constexpr auto kLatestRestore = 1s;

Result<void> paste_text(const std::string& text) {
  auto saved = x11::read_clipboard_text();
  if (!saved) return failure(saved.error());

  auto owner = x11::ClipboardOwner::instance();
  if (!owner) return failure(owner.error());
  if (auto offered = (*owner)->offer(text); !offered) return offered;

  std::this_thread::sleep_for(kSettle);

  const uint64_t seen = (*owner)->content_requests();
  const auto sent = std::chrono::steady_clock::now();
  if (auto keys = x11::send_control_v(); !keys) return keys;

  if (*saved) {
    std::this_thread::sleep_until(sent + kEarliestRestore);
    (*owner)->wait_for_content_request(seen, sent + kLatestRestore);
    // Like the keystroke's reader, a failure to give the text back is not
    // the paste's failure: the transcription has been delivered.
    (void)(*owner)->offer(**saved);
  }
  return {};
}

}  // namespace voxtari::platform

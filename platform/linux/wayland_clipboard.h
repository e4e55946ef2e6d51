#pragma once
// The clipboard as the Wayland pasters need it. Internal to the Linux
// platform code.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace voxtari::platform::wayland {

class TextClipboard {
 public:
  virtual ~TextClipboard() = default;

  // The clipboard's text, or nothing when it holds none.
  virtual Result<std::optional<std::string>> read() = 0;

  // Puts `text` on the clipboard (ill-formed UTF-8 replaced by U+FFFD) and
  // returns once it is there.
  virtual Result<void> offer(const std::string& text) = 0;

  // Waits until an application has asked for the text offered last, or
  // `until` has come; true when one did. A clipboard that
  // cannot tell answers false at once.
  virtual bool wait_for_request(std::chrono::steady_clock::time_point until) = 0;
};

// Through wl-copy and wl-paste (the data-control protocol), which work
// whichever client has the focus.
//
// Thread safety: any thread.
std::unique_ptr<TextClipboard> make_data_control_clipboard();

// Through this program's own toolkit clipboard, on the default main
// context, which must be running.
//
// Thread safety: any thread but the main loop's.
std::unique_ptr<TextClipboard> make_toolkit_clipboard();

}  // namespace voxtari::platform::wayland

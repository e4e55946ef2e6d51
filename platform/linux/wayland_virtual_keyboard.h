#pragma once
// Typing on a virtual keyboard of our own (the virtual-keyboard protocol of
// wlroots compositors). Internal to the Linux platform code.

#include <chrono>
#include <string>

#include "core/result.h"

namespace voxtari::platform::wayland {

// Types `text` (valid UTF-8 without control characters) into the focused
// application on a keyboard made for its characters, and unplugs the
// keyboard again. Every character sits on a key of the printable block of a
// PC keyboard (letters, digits, punctuation), never on one that applications
// may take for Return, Tab, Escape, Backspace or a modifier by its position;
// a text with more distinct characters than the block has keys is typed
// with a new layout for each part. Errors: "cannot connect to the Wayland
// compositor", "the compositor offers no virtual keyboard", "the compositor
// did not answer within {limit} ms", "the compositor refused the virtual
// keyboard", "cannot make the keyboard layout: {message}".
//
// Thread safety: any thread; blocks for at most about `limit`.
Result<void> type_text(const std::string& text, std::chrono::milliseconds limit);

}  // namespace voxtari::platform::wayland

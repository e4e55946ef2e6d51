#pragma once
// Synthetic paste keystrokes through SendInput. Internal to the Windows
// platform code.

#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/paste_keys.h"

namespace voxtari::platform::windows {

// The window class of the foreground window (what tells a console or
// terminal from other windows), or nothing when no window is in front.
//
// Thread safety: any thread.
std::optional<std::string> foreground_window_class();

// Sends the combination to whichever window has the keyboard focus: the
// modifiers down (Control, then Shift), the key that gives "v" in the
// foreground window's keyboard layout (or Insert) pressed and released, the
// modifiers up again, all in one SendInput call so that the user's own key
// presses cannot fall in between.
//
// Modifiers the user is still holding (those of the shortcut that ended the
// dictation, say) would turn the paste into another combination, so it waits
// for them to come up, until `keys_released_by`. Those still down then which
// the combination does not use are released before it (a held Alt or
// Windows key after an unassigned key, so that its release opens no menu) and
// not pressed again: the user's next press of them works as usual.
//
// Every key this pressed is released again, also when SendInput takes only
// part of the events.
//
// Thread safety: any thread.
Result<void> send_paste_keys(PasteKeys keys,
                             std::chrono::steady_clock::time_point keys_released_by);

}  // namespace voxtari::platform::windows

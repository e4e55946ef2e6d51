#pragma once
// Synthetic key presses through XTest. Internal to the Linux platform code.

#include <chrono>

#include "core/result.h"
#include "platform/paste_keys.h"

namespace voxtari::platform::x11 {

// Sends the combination's modifiers down (Control_L, then Shift_L), the key
// that gives "v" in the active keyboard group (or Insert) clicked, and the
// modifiers up again, to whichever window has the keyboard focus. Every key
// that was pressed is released again, also when a step fails. While any key
// of the keyboard is held down it waits for the keys to come up, until
// `keys_released_by`, and then sends anyway.
//
// Thread safety: any thread; opens a display connection of its own.
Result<void> send_paste_keys(PasteKeys keys,
                             std::chrono::steady_clock::time_point keys_released_by);

}  // namespace voxtari::platform::x11

#pragma once
// Synthetic key presses through XTest. Internal to the Linux platform code.

#include <chrono>

#include "core/result.h"

namespace voxtari::platform::x11 {

// Sends Control_L down, the key that gives "v" in the active keyboard group
// clicked, Control_L up, to whichever window has the keyboard focus. Every
// key that was pressed is released again, also when a step fails. While any
// key of the keyboard is held down it waits for the keys to come up, until
// `keys_released_by`, and then sends anyway.
//
// Thread safety: any thread; opens a display connection of its own.
Result<void> send_control_v(std::chrono::steady_clock::time_point keys_released_by);

}  // namespace voxtari::platform::x11

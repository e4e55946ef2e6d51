#pragma once
// The class of the window that has the keyboard. Internal to the Linux
// platform code.

#include <optional>
#include <string>

#include "core/result.h"

namespace voxtari::platform::x11 {

// The two strings of a WM_CLASS property.
struct WindowClassNames {
  std::string instance;
  std::string class_name;
};

// The WM_CLASS of the window with the input focus or of its nearest
// ancestor that has one, else of the window the window manager names active
// (_NET_ACTIVE_WINDOW). Nothing when no such window has a class.
// An error when the display cannot be reached.
//
// Thread safety: any thread; opens a display connection of its own.
Result<std::optional<WindowClassNames>> focused_window_class();

}  // namespace voxtari::platform::x11

#pragma once
// Which keys a paste presses. Ctrl+V is paste almost everywhere, but in a
// terminal it types a control character: terminals paste with Ctrl+Shift+V.

#include <optional>
#include <string_view>

namespace voxtari::platform {

// The key combinations a paste can press.
enum class PasteKeys { control_v, control_shift_v, shift_insert };

// The user's setting: one combination everywhere, or `automatic`, which
// presses Ctrl+Shift+V in a known terminal and Ctrl+V elsewhere.
enum class PasteKeysChoice { automatic, control_v, control_shift_v, shift_insert };

// The two parts of an X window's WM_CLASS: the instance name and the class
// name.
struct WindowClass {
  std::string_view instance;
  std::string_view class_name;
};

// The page's names: "auto", "ctrl+v", "ctrl+shift+v", "shift+insert";
// nothing for any other text.
//
// Thread safety: pure.
std::optional<PasteKeysChoice> paste_keys_choice_from_name(std::string_view name);

// How a combination reads in messages: "Ctrl+V", "Ctrl+Shift+V",
// "Shift+Insert".
//
// Thread safety: pure.
const char* paste_keys_name(PasteKeys keys);

// Whether either part of the class names a known terminal emulator,
// compared without regard to case.
//
// Thread safety: pure.
bool is_terminal_window(const WindowClass& window);

// The combination to press for `choice` in the focused window, whose class
// is unknown (nothing) where the desktop does not tell it.
//
// Thread safety: pure.
PasteKeys resolve_paste_keys(PasteKeysChoice choice, const std::optional<WindowClass>& focused);

}  // namespace voxtari::platform

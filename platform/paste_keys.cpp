/*
 * Turns the user's paste setting and the focused window's class into the key combination to press.
 * The setting's text is parsed to a choice, and the choice is then resolved to a combination. Only
 * the automatic choice looks at the window, comparing both of its names with a fixed table of
 * terminals. Nothing here keeps state or talks to a display.
 */
#include "platform/paste_keys.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace voxtari::platform {
namespace {

// The instance or class names the terminals give their windows (some have
// changed theirs between versions, hence both forms for a few). On Windows
// the class is the foreground window's: the console host's and Windows
// Terminal's.
constexpr std::array<std::string_view, 16> kTerminalClasses = {
    "gnome-terminal-server",
    "gnome-terminal",
    "konsole",
    "org.kde.konsole",
    "xterm",
    "alacritty",
    "kitty",
    "wezterm",
    "org.wezfurlong.wezterm",
    "tilix",
    "com.gexperts.tilix",
    "terminator",
    "foot",
    "footclient",
    "ConsoleWindowClass",
    "CASCADIA_HOSTING_WINDOW_CLASS",
};

// The four-iterator std::equal compares lengths too, so "foot" does not match "footclient" and an
// empty name matches no entry. The casts are needed because std::tolower is undefined for negative
// char values other than EOF.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_terminal_name(std::string_view name) {
  return std::any_of(kTerminalClasses.begin(), kTerminalClasses.end(),
                     [name](std::string_view known) { return equal_ignoring_case(name, known); });
}

}  // namespace

// The match is exact, case included: "Ctrl+V" gives nothing.
std::optional<PasteKeysChoice> paste_keys_choice_from_name(std::string_view name) {
  if (name == "auto") return PasteKeysChoice::automatic;
  if (name == "ctrl+v") return PasteKeysChoice::control_v;
  if (name == "ctrl+shift+v") return PasteKeysChoice::control_shift_v;
  if (name == "shift+insert") return PasteKeysChoice::shift_insert;
  return std::nullopt;
}

const char* paste_keys_name(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::control_v:
      break;
    case PasteKeys::control_shift_v:
      return "Ctrl+Shift+V";
    case PasteKeys::shift_insert:
      return "Shift+Insert";
  }
  // Also the answer for a value outside the enumerators, so the result is never null.
  return "Ctrl+V";
}

bool is_terminal_window(const WindowClass& window) {
  return is_terminal_name(window.instance) || is_terminal_name(window.class_name);
}

PasteKeys resolve_paste_keys(PasteKeysChoice choice, const std::optional<WindowClass>& focused) {
  switch (choice) {
    case PasteKeysChoice::automatic:
      break;
    case PasteKeysChoice::control_v:
      return PasteKeys::control_v;
    case PasteKeysChoice::control_shift_v:
      return PasteKeys::control_shift_v;
    case PasteKeysChoice::shift_insert:
      return PasteKeys::shift_insert;
  }
  // Reached for the automatic choice. An unknown class counts as no terminal and gives Ctrl+V;
  // testing `focused` first keeps the dereference valid.
  return focused && is_terminal_window(*focused) ? PasteKeys::control_shift_v
                                                 : PasteKeys::control_v;
}

}  // namespace voxtari::platform

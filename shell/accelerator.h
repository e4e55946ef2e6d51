#pragma once
// Global-shortcut strings ("CommandOrControl+Shift+K"): tokens joined by "+",
// modifiers first and exactly one key last. Each token is trimmed of blanks
// and compared in upper case. The parsed form names keys by their position
// on the keyboard, not by any platform's codes; platform code maps it.

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace voxtari::shell {

enum class Key : std::uint8_t {
  // A to Z, 0 to 9 and F1 to F35 are contiguous so that platform code can
  // map them by offset (see letter_key, digit_key, function_key).
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Digit0,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  F21,
  F22,
  F23,
  F24,
  F25,
  F26,
  F27,
  F28,
  F29,
  F30,
  F31,
  F32,
  F33,
  F34,
  F35,
  // The punctuation keys of a US layout, by their unshifted character.
  Backquote,     // `
  Minus,         // -
  Equal,         // =
  BracketLeft,   // [
  BracketRight,  // ]
  Backslash,     // backslash
  Semicolon,     // ;
  Quote,         // '
  Comma,         // ,
  Period,        // .
  Slash,         // /
  Space,
  Tab,
  Enter,
  Escape,
  Backspace,
  Delete,
  Insert,
  Home,
  End,
  PageUp,
  PageDown,
  ArrowUp,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  CapsLock,
  NumLock,
  ScrollLock,
  PrintScreen,
  Pause,
  ContextMenu,
  Help,
  Convert,
  Fn,
  FnLock,
  MediaPlayPause,
  LaunchMail,
};

// Offsets inside the contiguous ranges: 0 for A, 0 for Digit0, 0 for F1.
constexpr int letter_index(Key key) {
  return static_cast<int>(key) - static_cast<int>(Key::A);
}
constexpr int digit_index(Key key) {
  return static_cast<int>(key) - static_cast<int>(Key::Digit0);
}
constexpr int function_index(Key key) {
  return static_cast<int>(key) - static_cast<int>(Key::F1);
}
constexpr bool is_letter(Key key) {
  return key >= Key::A && key <= Key::Z;
}
constexpr bool is_digit(Key key) {
  return key >= Key::Digit0 && key <= Key::Digit9;
}
constexpr bool is_function_key(Key key) {
  return key >= Key::F1 && key <= Key::F35;
}

struct Accelerator {
  // "CommandOrControl" and its aliases mean Control on Linux and Windows.
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;  // the Windows (logo) key
  Key key = Key::Space;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Refusals, checked token by token from the left:
//  - a token that is empty once trimmed:
//      "Unexpected empty token while parsing accelerator"
//  - a token before the key that is neither a modifier nor a known key:
//      "Couldn't identify \"{token}\" as a valid `KeyCode`", where {token} is
//      the token as written, trimmed but in its own letter case
//  - any token after the key, or no key at all:
//      "Unexpected accelerator string format: \"{accelerator}\"", with the
//      whole text as given
//
// Thread safety: any thread; pure.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace voxtari::shell

/*
 * Turns a parsed accelerator into one trigger string, in two steps that share no state. The key is
 * looked up first, through arithmetic for letters, digits and function keys and through a table
 * for the rest. If that yields a name, the modifier prefixes are put before it; if not, the caller
 * gets nullopt and no partial text.
 */
#include "shell/linux/portal_trigger.h"

#include <string_view>

namespace voxtari::shell {
namespace {

// The keysym names as xkbcommon spells them; for keys with two names
// (Prior and Page_Up) the one a reader recognises.
std::optional<std::string> key_name(Key key) {
  // The index counts from zero, so 10 gives 'a' + 10 = "k". The result stays lower case even when
  // Shift is held, since this function sees just the key.
  if (is_letter(key)) return std::string(1, static_cast<char>('a' + letter_index(key)));
  if (is_digit(key)) return std::string(1, static_cast<char>('0' + digit_index(key)));
  // Function keys are numbered from one but indexed from zero: index 0 becomes "F1", index 11
  // "F12".
  if (is_function_key(key)) {
    std::string name = "F";
    name += std::to_string(function_index(key) + 1);
    return name;
  }
  std::string_view name;
  // Keysym names are case-sensitive, so the mixed spellings matter: "space" but "Tab", "BackSpace"
  // with two capitals.
  switch (key) {
    case Key::Backquote:
      name = "grave";
      break;
    case Key::Minus:
      name = "minus";
      break;
    case Key::Equal:
      name = "equal";
      break;
    case Key::BracketLeft:
      name = "bracketleft";
      break;
    case Key::BracketRight:
      name = "bracketright";
      break;
    case Key::Backslash:
      name = "backslash";
      break;
    case Key::Semicolon:
      name = "semicolon";
      break;
    case Key::Quote:
      name = "apostrophe";
      break;
    case Key::Comma:
      name = "comma";
      break;
    case Key::Period:
      name = "period";
      break;
    case Key::Slash:
      name = "slash";
      break;
    case Key::Space:
      name = "space";
      break;
    case Key::Tab:
      name = "Tab";
      break;
    case Key::Enter:
      name = "Return";
      break;
    case Key::Escape:
      name = "Escape";
      break;
    case Key::Backspace:
      name = "BackSpace";
      break;
    case Key::Delete:
      name = "Delete";
      break;
    case Key::Insert:
      name = "Insert";
      break;
    case Key::Home:
      name = "Home";
      break;
    case Key::End:
      name = "End";
      break;
    case Key::PageUp:
      name = "Page_Up";
      break;
    case Key::PageDown:
      name = "Page_Down";
      break;
    case Key::ArrowUp:
      name = "Up";
      break;
    case Key::ArrowDown:
      name = "Down";
      break;
    case Key::ArrowLeft:
      name = "Left";
      break;
    case Key::ArrowRight:
      name = "Right";
      break;
    case Key::CapsLock:
      name = "Caps_Lock";
      break;
    case Key::NumLock:
      name = "Num_Lock";
      break;
    case Key::ScrollLock:
      name = "Scroll_Lock";
      break;
    case Key::PrintScreen:
      name = "Print";
      break;
    case Key::Pause:
      name = "Pause";
      break;
    case Key::ContextMenu:
      name = "Menu";
      break;
    case Key::Help:
      name = "Help";
      break;
    case Key::Convert:
      name = "Henkan_Mode";
      break;
    case Key::Fn:
      name = "XF86Fn";
      break;
    case Key::MediaPlayPause:
      name = "XF86AudioPlay";
      break;
    case Key::LaunchMail:
      name = "XF86Mail";
      break;
    // A key newly added to the enum without a case also lands here, and its accelerators then get
    // no trigger.
    default:  // Fn Lock has no keysym
      return std::nullopt;
  }
  return std::string(name);
}

}  // namespace

std::optional<std::string> portal_trigger(const Accelerator& accelerator) {
  auto key = key_name(accelerator.key);
  if (!key) return std::nullopt;
  std::string trigger;
  // Each prefix carries its own "+", so no separator is left over: control and shift with K give
  // "CTRL+SHIFT+k", and F9 without modifiers gives "F9".
  if (accelerator.control) trigger += "CTRL+";
  if (accelerator.alt) trigger += "ALT+";
  if (accelerator.shift) trigger += "SHIFT+";
  if (accelerator.super) trigger += "LOGO+";
  return trigger + *key;
}

}  // namespace voxtari::shell

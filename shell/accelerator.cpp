/*
 * Turns a shortcut string into an Accelerator by cutting it at each plus sign, trimming and
 * upper-casing the pieces, and looking each one up among the modifier aliases first and the keys
 * second. Modifiers set flags, while a key fills the single key slot and closes the list, so a
 * further token is refused. Parsing stops at the first problem and hands it back as error text in
 * the Result.
 */
#include "shell/accelerator.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

namespace voxtari::shell {
namespace {

enum class Modifier { Control, Alt, Shift, Super };

// Aliases must be in upper case, because modifier_named compares them exactly with a name that
// upper has already converted.
constexpr std::array<std::pair<std::string_view, Modifier>, 12> kModifiers{{
    {"COMMANDORCONTROL", Modifier::Control},
    {"COMMANDORCTRL", Modifier::Control},
    {"CMDORCTRL", Modifier::Control},
    {"CMDORCONTROL", Modifier::Control},
    {"CTRL", Modifier::Control},
    {"CONTROL", Modifier::Control},
    {"ALT", Modifier::Alt},
    {"OPTION", Modifier::Alt},
    {"SHIFT", Modifier::Shift},
    {"SUPER", Modifier::Super},
    {"COMMAND", Modifier::Super},
    {"CMD", Modifier::Super},
}};

// Letters, digits and F1 to F35 are absent because key_named computes them. The plus sign has no
// entry, as parse_accelerator takes it as the separator.
constexpr std::array<std::pair<std::string_view, Key>, 38> kNamedKeys{{
    {"`", Key::Backquote},
    {"-", Key::Minus},
    {"=", Key::Equal},
    {"[", Key::BracketLeft},
    {"]", Key::BracketRight},
    {"\\", Key::Backslash},
    {";", Key::Semicolon},
    {"'", Key::Quote},
    {",", Key::Comma},
    {".", Key::Period},
    {"/", Key::Slash},
    {"SPACE", Key::Space},
    {"TAB", Key::Tab},
    {"ENTER", Key::Enter},
    {"ESCAPE", Key::Escape},
    {"BACKSPACE", Key::Backspace},
    {"DELETE", Key::Delete},
    {"INSERT", Key::Insert},
    {"HOME", Key::Home},
    {"END", Key::End},
    {"PAGEUP", Key::PageUp},
    {"PAGEDOWN", Key::PageDown},
    {"ARROWUP", Key::ArrowUp},
    {"ARROWDOWN", Key::ArrowDown},
    {"ARROWLEFT", Key::ArrowLeft},
    {"ARROWRIGHT", Key::ArrowRight},
    {"CAPSLOCK", Key::CapsLock},
    {"NUMLOCK", Key::NumLock},
    {"SCROLLLOCK", Key::ScrollLock},
    {"PRINTSCREEN", Key::PrintScreen},
    {"PAUSE", Key::Pause},
    {"CONTEXTMENU", Key::ContextMenu},
    {"HELP", Key::Help},
    {"CONVERT", Key::Convert},
    {"FN", Key::Fn},
    {"FNLOCK", Key::FnLock},
    {"MEDIAPLAYPAUSE", Key::MediaPlayPause},
    {"LAUNCHMAIL", Key::LaunchMail},
}};

constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Gives back a view into the caller's text, empty when the token is all blanks.
std::string_view trimmed(std::string_view token) {
  while (!token.empty() && is_blank(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
  return token;
}

// ASCII only: every token name is ASCII, and other letters must stay as
// they are so that they match nothing.
std::string upper(std::string_view token) {
  std::string out(token);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::optional<Modifier> modifier_named(std::string_view name) {
  for (const auto& [alias, modifier] : kModifiers)
    if (alias == name) return modifier;
  return std::nullopt;
}

std::optional<Key> key_named(std::string_view name) {
  // Relies on the letters being contiguous in Key: for "K" the offset is 10, and Key::A plus 10 is
  // Key::K.
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
    return static_cast<Key>(static_cast<int>(Key::A) + (name[0] - 'A'));
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
    return static_cast<Key>(static_cast<int>(Key::Digit0) + (name[0] - '0'));
  // F1 to F35, written without leading zeros.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0') {
    int number = 0;
    const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
    // "F12" reads 12 and lands 11 places after F1. "F1X" stops short of the end and "F36" is out
    // of range, so neither matches. "FN" fails to parse as a number here and is then found in the
    // table.
    if (error == std::errc() && end == name.data() + name.size() && number >= 1 && number <= 35)
      return static_cast<Key>(static_cast<int>(Key::F1) + number - 1);
  }
  for (const auto& [alias, key] : kNamedKeys)
    if (alias == name) return key;
  return std::nullopt;
}

std::string format_error(std::string_view text) {
  return "Unexpected accelerator string format: \"" + std::string(text) + "\"";
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // In "Ctrl+K" the plus is at 4, so the first token is characters 0 to 3; the next search
    // starts at 5, finds no plus and takes the rest.
    const std::string_view token =
        trimmed(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // Checked before have_key, so "K+" reports an empty token rather than a bad format. After a
    // trailing plus, start equals the text's length, which substr accepts.
    if (token.empty()) return failure("Unexpected empty token while parsing accelerator");
    if (have_key) return failure(format_error(text));
    const std::string name = upper(token);
    if (const auto modifier = modifier_named(name)) {
      switch (*modifier) {
        case Modifier::Control:
          accelerator.control = true;
          break;
        case Modifier::Alt:
          accelerator.alt = true;
          break;
        case Modifier::Shift:
          accelerator.shift = true;
          break;
        case Modifier::Super:
          accelerator.super = true;
          break;
      }
    } else if (const auto key = key_named(name)) {
      accelerator.key = *key;
      have_key = true;
    } else {
      return failure("Couldn't identify \"" + std::string(token) + "\" as a valid `KeyCode`");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return failure(format_error(text));
  return accelerator;
}

}  // namespace voxtari::shell

// Any text as a global shortcut. An accepted one, written out again in the
// canonical form (modifiers in a fixed order, the key's own name, upper or
// lower case at random), must read back as the same shortcut, and its form
// for a desktop portal must name the same modifiers and one key.

#include <string>

#include "fuzz_support.h"
#include "shell/accelerator.h"
#include "shell/linux/portal_trigger.h"

namespace {

using voxtari::shell::Key;

std::string key_name(Key key) {
  using namespace voxtari::shell;
  if (is_letter(key)) return std::string(1, static_cast<char>('A' + letter_index(key)));
  if (is_digit(key)) return std::string(1, static_cast<char>('0' + digit_index(key)));
  if (is_function_key(key)) return "F" + std::to_string(function_index(key) + 1);
  static constexpr std::pair<Key, const char*> kNames[] = {
      {Key::Backquote, "`"},
      {Key::Minus, "-"},
      {Key::Equal, "="},
      {Key::BracketLeft, "["},
      {Key::BracketRight, "]"},
      {Key::Backslash, "\\"},
      {Key::Semicolon, ";"},
      {Key::Quote, "'"},
      {Key::Comma, ","},
      {Key::Period, "."},
      {Key::Slash, "/"},
      {Key::Space, "Space"},
      {Key::Tab, "Tab"},
      {Key::Enter, "Enter"},
      {Key::Escape, "Escape"},
      {Key::Backspace, "Backspace"},
      {Key::Delete, "Delete"},
      {Key::Insert, "Insert"},
      {Key::Home, "Home"},
      {Key::End, "End"},
      {Key::PageUp, "PageUp"},
      {Key::PageDown, "PageDown"},
      {Key::ArrowUp, "ArrowUp"},
      {Key::ArrowDown, "ArrowDown"},
      {Key::ArrowLeft, "ArrowLeft"},
      {Key::ArrowRight, "ArrowRight"},
      {Key::CapsLock, "CapsLock"},
      {Key::NumLock, "NumLock"},
      {Key::ScrollLock, "ScrollLock"},
      {Key::PrintScreen, "PrintScreen"},
      {Key::Pause, "Pause"},
      {Key::ContextMenu, "ContextMenu"},
      {Key::Help, "Help"},
      {Key::Convert, "Convert"},
      {Key::Fn, "Fn"},
      {Key::FnLock, "FnLock"},
      {Key::MediaPlayPause, "MediaPlayPause"},
      {Key::LaunchMail, "LaunchMail"},
  };
  for (const auto& [named, name] : kNames)
    if (named == key) return name;
  voxtari::fuzz::expect(false, "every key has a name");
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari;
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = shell::parse_accelerator(text);
  if (!parsed) {
    fuzz::expect(!parsed.error().empty(), "a refusal names its reason");
    return 0;
  }
  std::string canonical;
  if (parsed->control) canonical += "CommandOrControl+";
  if (parsed->alt) canonical += "Alt+";
  if (parsed->shift) canonical += "Shift+";
  if (parsed->super) canonical += "Super+";
  canonical += key_name(parsed->key);
  // The case of each letter from the input's bits, as a user might type it.
  for (size_t i = 0; i < canonical.size(); ++i) {
    char& c = canonical[i];
    const bool lower = size > 0 && ((data[i % size] >> (i % 8)) & 1);
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto again = shell::parse_accelerator(" " + canonical + " ");
  fuzz::expect(again && *again == *parsed, "a shortcut written out reads back the same");

  const auto trigger = shell::portal_trigger(*parsed);
  fuzz::expect(trigger.has_value() == (parsed->key != Key::FnLock),
               "every key but Fn Lock has a trigger");
  if (!trigger) return 0;
  std::string modifiers;
  if (parsed->control) modifiers += "CTRL+";
  if (parsed->alt) modifiers += "ALT+";
  if (parsed->shift) modifiers += "SHIFT+";
  if (parsed->super) modifiers += "LOGO+";
  fuzz::expect(trigger->starts_with(modifiers) && trigger->size() > modifiers.size() &&
                   trigger->find_first_of("+ ", modifiers.size()) == std::string::npos,
               "a trigger is the modifiers in order, then one key name");
  return 0;
}

/*
 * Checks parse_accelerator from three sides: the modifier spellings it takes, the key tokens it
 * knows and the exact texts it refuses with. Each test fills a table and runs it through the
 * parser in one loop, comparing against accelerators and messages built by the small helpers at
 * the top. The key test also holds the numeric layout of Key: letters, digits and function keys
 * have to be contiguous, because their expected values are computed as offsets from the first of
 * each range.
 */
#include "shell/accelerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxtari::shell {
namespace {

constexpr const char* kEmpty = "Unexpected empty token while parsing accelerator";

// Errors are compared as whole strings, so a change to the parser's wording, quotes or backticks
// fails the tests too.
std::string unknown(const std::string& token) {
  return "Couldn't identify \"" + token + "\" as a valid `KeyCode`";
}
// Quotes the whole accelerator, outer blanks included, where unknown() quotes a single trimmed
// token.
std::string bad_format(const std::string& accelerator) {
  return "Unexpected accelerator string format: \"" + accelerator + "\"";
}

// The key comes first here but last in Accelerator, which is filled by position. Reordering its
// bool members would still compile and quietly mix up the modifiers expected below.
Accelerator with(Key key, bool control, bool alt = false, bool shift = false, bool super = false) {
  return Accelerator{control, alt, shift, super, key};
}

TEST(ParseAccelerator, AcceptsEveryModifierAlias) {
  struct Case {
    const char* text;
    Accelerator expected;
  };
  // The combined names such as CmdOrCtrl mean control, while Cmd and Command on their own mean
  // super.
  const std::vector<Case> cases = {
      {"CommandOrControl+Space", with(Key::Space, true)},
      {"CommandOrCtrl+Space", with(Key::Space, true)},
      {"CmdOrCtrl+Space", with(Key::Space, true)},
      {"CmdOrControl+Space", with(Key::Space, true)},
      {"Ctrl+Space", with(Key::Space, true)},
      {"Control+Space", with(Key::Space, true)},
      {"Alt+Space", with(Key::Space, false, true)},
      {"Option+Space", with(Key::Space, false, true)},
      {"Shift+Space", with(Key::Space, false, false, true)},
      {"Super+Space", with(Key::Space, false, false, false, true)},
      {"Command+Space", with(Key::Space, false, false, false, true)},
      {"Cmd+Space", with(Key::Space, false, false, false, true)},
      {"CommandOrControl+Alt+Shift+Super+Space", with(Key::Space, true, true, true, true)},
      // A modifier named twice is the same modifier.
      {"Ctrl+CommandOrControl+K", with(Key::K, true)},
      // A key on its own is an accelerator too; the main page never makes one.
      {"F2", with(Key::F2, false)},
      // Blanks around tokens go; letter case does not matter.
      {"  ctrl + shift +\tk ", with(Key::K, true, false, true)},
      {"cOmMaNdOrCoNtRoL+sPaCe", with(Key::Space, true)},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    // A refused result has no value to compare, so the test stops here with the parser's error; a
    // mere mismatch below lets the remaining rows run.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseAccelerator, AcceptsEveryKeyTheMainPageCanProduce) {
  // The token owns its text, since names such as "F12" are built in a loop below and do not
  // outlive their iteration.
  struct Case {
    std::string token;
    Key key;
  };
  std::vector<Case> cases = {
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
      {"Space", Key::Space},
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
  };
  // 'C' becomes Key::A + 2, so a key inserted between the letters of the enum would break this
  // loop.
  for (char c = 'A'; c <= 'Z'; ++c)
    cases.push_back({std::string(1, c), static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'))});
  for (char c = '0'; c <= '9'; ++c)
    cases.push_back(
        {std::string(1, c), static_cast<Key>(static_cast<int>(Key::Digit0) + (c - '0'))});
  // n counts from 1 but the offset from 0: F35 is Key::F1 + 34, the same 34 that function_index
  // must give at the end.
  for (int n = 1; n <= 35; ++n) {
    // Appended, not "F" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
    std::string name = "F";
    name += std::to_string(n);
    cases.push_back({name, static_cast<Key>(static_cast<int>(Key::F1) + n - 1)});
  }

  for (const auto& c : cases) {
    // Shift in the prefix must not change the key: with it, "1" is still expected as the digit
    // key.
    std::string text = "CommandOrControl+Alt+Shift+";
    text += c.token;
    const auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, with(c.key, true, true, true)) << text;
  }
  // The contiguous ranges platform code relies on.
  EXPECT_EQ(letter_index(Key::Z), 25);
  EXPECT_EQ(digit_index(Key::Digit9), 9);
  EXPECT_EQ(function_index(Key::F35), 34);
}

TEST(ParseAccelerator, RefusesWithTheExactTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The rows also fix which complaint wins. "Ctrl+K+" reports the empty token, not the format,
  // while "Ctrl+Space+!" reports the format, not the unknown "!": once a key is found, a further
  // token is refused without being looked up.
  const std::vector<Case> cases = {
      {"", kEmpty},
      {"   ", kEmpty},
      {"CommandOrControl+", kEmpty},
      // The main page's form of Ctrl and the plus key: it ends in empty tokens.
      {"CommandOrControl++", kEmpty},
      {"Ctrl+ +K", kEmpty},
      {"+K", kEmpty},
      {"Ctrl+K+", kEmpty},
      // Shifted symbols, input-method keys, media keys under their web names.
      {"CommandOrControl+Shift+!", unknown("!")},
      {"CommandOrControl+*", unknown("*")},
      {"CommandOrControl+NONCONVERT", unknown("NONCONVERT")},
      {"CommandOrControl+KANAMODE", unknown("KANAMODE")},
      {"CommandOrControl+MEDIATRACKNEXT", unknown("MEDIATRACKNEXT")},
      {"CommandOrControl+AUDIOVOLUMEUP", unknown("AUDIOVOLUMEUP")},
      {"CommandOrControl+UNIDENTIFIED", unknown("UNIDENTIFIED")},
      // The token is quoted trimmed, as the user wrote it.
      {"Ctrl+ nonConvert ", unknown("nonConvert")},
      {"Meta+K", unknown("Meta")},
      {"Ctrl+F0", unknown("F0")},
      {"Ctrl+F36", unknown("F36")},
      {"Ctrl+F01", unknown("F01")},
      {"Ctrl+Ä", unknown("Ä")},
      {"Ctrl+AB", unknown("AB")},
      // A further token after the key, or no key at all.
      {"Ctrl+A+B", bad_format("Ctrl+A+B")},
      {"K+Ctrl", bad_format("K+Ctrl")},
      {"Ctrl+Space+!", bad_format("Ctrl+Space+!")},
      {"CommandOrControl+Shift", bad_format("CommandOrControl+Shift")},
      {" Ctrl ", bad_format(" Ctrl ")},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed) << '"' << c.text << "\" was accepted";
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace voxtari::shell

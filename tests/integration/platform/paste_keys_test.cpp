// The keys a paste presses, against the real X server of the test desktop:
// target windows that claim a terminal's class or an ordinary one report
// every key combination they receive.
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "platform/clipboard_paster.h"

#ifndef VOXTARI_TEST_TEXT_FIELD
#error "VOXTARI_TEST_TEXT_FIELD must name the test text field executable"
#endif

namespace voxtari::platform {
namespace {

using test::LineChild;
using Lines = std::vector<std::string>;

class PasteKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { VOXTARI_REQUIRE_SESSION("DISPLAY"); }

  // A focused field whose window has class `window_class` (the test
  // program's own name when none).
  std::unique_ptr<LineChild> open_target(const std::optional<std::string>& window_class) {
    std::vector<std::string> argv = {VOXTARI_TEST_TEXT_FIELD, "--record-keys"};
    if (window_class) argv.insert(argv.end(), {"--class", *window_class});
    auto target = std::make_unique<LineChild>(argv);
    EXPECT_TRUE(target->wait_for("ready")) << "the target never got the focus";
    return target;
  }

  struct Received {
    Lines keys;        // the combinations, in order
    std::string text;  // the field's text after them, if it changed
  };

  // Pastes `text` into `target` and gives what it received up to the first
  // change of its text (or, for keys that do not paste into a text field,
  // to the end of a short wait).
  Received paste_and_record(LineChild& target, const std::string& text) {
    auto pasted = paster->paste(text);
    EXPECT_TRUE(pasted) << pasted.error();
    Received received;
    while (auto line = target.next_line(std::chrono::milliseconds(1500))) {
      if (line->rfind("keys ", 0) == 0) received.keys.push_back(line->substr(5));
      if (line->rfind("text ", 0) == 0) {
        received.text = line->substr(5);
        break;
      }
    }
    return received;
  }

  const std::shared_ptr<ClipboardPaster> paster = make_clipboard_paster();
};

TEST_F(PasteKeysTest, TerminalsGetCtrlShiftVAndOtherWindowsCtrlV) {
  const struct {
    std::optional<std::string> window_class;
    const char* keys;
  } cases[] = {
      {std::nullopt, "Ctrl+V"},
      {"firefox-esr", "Ctrl+V"},
      {"gnome-terminal-server", "Ctrl+Shift+V"},
      {"XTerm", "Ctrl+Shift+V"},
      {"org.wezfurlong.wezterm", "Ctrl+Shift+V"},
      // Close to a terminal's name is not a terminal.
      {"xterm-settings", "Ctrl+V"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window_class.value_or("(own name)"));
    auto target = open_target(c.window_class);
    EXPECT_EQ(paste_and_record(*target, "貼り付け").keys, Lines{c.keys});
  }
}

TEST_F(PasteKeysTest, AChosenCombinationOverridesTheTerminalRule) {
  const struct {
    PasteKeysChoice choice;
    std::optional<std::string> window_class;
    const char* keys;
    bool field_pastes;  // the keys are paste in a GTK text field too
  } cases[] = {
      {PasteKeysChoice::control_v, "konsole", "Ctrl+V", true},
      {PasteKeysChoice::shift_insert, "kitty", "Shift+Insert", true},
      {PasteKeysChoice::shift_insert, std::nullopt, "Shift+Insert", true},
      {PasteKeysChoice::control_shift_v, std::nullopt, "Ctrl+Shift+V", false},
      // Back to the rule.
      {PasteKeysChoice::automatic, "Alacritty", "Ctrl+Shift+V", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " in " + c.window_class.value_or("(own name)"));
    paster->set_paste_keys(c.choice);
    auto target = open_target(c.window_class);
    const auto received = paste_and_record(*target, "選んだキー");
    EXPECT_EQ(received.keys, Lines{c.keys});
    if (c.field_pastes) {
      EXPECT_EQ(received.text, "選んだキー");
    }
  }
}

}  // namespace
}  // namespace voxtari::platform

// Which keys a paste presses: the terminal rule, the setting's names, and
// the page's set_paste_keys command.
#include "platform/paste_keys.h"

#include <gtest/gtest.h>

#include "app/paste_keys_command.h"

namespace {

using namespace voxtari;
using platform::PasteKeys;
using platform::PasteKeysChoice;
using platform::WindowClass;

// Either part is enough for a match and case is ignored, but the whole name has to match: "XTERM"
// alone is a terminal, while "xterm-settings" and "kitt" are not. Rows with an empty instance show
// that the class name alone decides.
TEST(PasteKeysRule, KnownTerminalsAreRecognisedByEitherPartInAnyCase) {
  const struct {
    WindowClass window;
    bool terminal;
  } cases[] = {
      {{"gnome-terminal-server", "Gnome-terminal"}, true},
      {{"konsole", "konsole"}, true},
      {{"xterm", "XTerm"}, true},
      {{"Alacritty", "Alacritty"}, true},
      {{"kitty", "kitty"}, true},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, true},
      {{"tilix", "Tilix"}, true},
      {{"terminator", "Terminator"}, true},
      {{"foot", "foot"}, true},
      {{"", "KONSOLE"}, true},
      {{"", "ConsoleWindowClass"}, true},
      {{"", "CASCADIA_HOSTING_WINDOW_CLASS"}, true},
      {{"XTERM", ""}, true},
      {{"Navigator", "firefox-esr"}, false},
      {{"gedit", "Gedit"}, false},
      {{"", "Notepad"}, false},
      // Near a terminal's name but not one.
      {{"xterm-settings", "Xterm-settings"}, false},
      {{"kitt", "terminal"}, false},
      {{"", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window.instance) + " / " + std::string(c.window.class_name));
    EXPECT_EQ(platform::is_terminal_window(c.window), c.terminal);
  }
}

// A fixed choice is used whatever window has the focus, even none. Automatic looks at the window:
// a terminal gets control_shift_v, while an editor or no known window gets control_v.
TEST(PasteKeysRule, TheChoiceWinsAndAutomaticFollowsTheWindow) {
  const WindowClass terminal{"xterm", "XTerm"};
  const WindowClass editor{"gedit", "Gedit"};
  const struct {
    PasteKeysChoice choice;
    std::optional<WindowClass> focused;
    PasteKeys keys;
  } cases[] = {
      {PasteKeysChoice::automatic, terminal, PasteKeys::control_shift_v},
      {PasteKeysChoice::automatic, editor, PasteKeys::control_v},
      {PasteKeysChoice::automatic, std::nullopt, PasteKeys::control_v},
      {PasteKeysChoice::control_v, terminal, PasteKeys::control_v},
      {PasteKeysChoice::shift_insert, terminal, PasteKeys::shift_insert},
      {PasteKeysChoice::control_shift_v, editor, PasteKeys::control_shift_v},
      {PasteKeysChoice::control_shift_v, std::nullopt, PasteKeys::control_shift_v},
  };
  for (const auto& c : cases) {
    // The enum class cannot be printed as it is, so the trace shows its number.
    SCOPED_TRACE(static_cast<int>(c.choice));
    EXPECT_EQ(platform::resolve_paste_keys(c.choice, c.focused), c.keys);
  }
}

// A paster that records the choices it is given.
class ChoiceRecordingPaster final : public platform::ClipboardPaster {
 public:
  // A success holding an empty optional, which means a clipboard without text. Returning {} in its
  // place would leave less clear which of the two layers is empty.
  Result<std::optional<std::string>> read_text() override { return std::optional<std::string>(); }
  Result<platform::Delivery> paste(const std::string&) override {
    return platform::Delivery::inserted;
  }
  Result<void> give_back(const std::string&) override { return {}; }
  // Keeps repeats and order, so a test can check both which choices arrived and that none came in
  // between.
  void set_paste_keys(PasteKeysChoice choice) override { choices.push_back(choice); }

  std::vector<PasteKeysChoice> choices;
};

// Answers every command with its own name.
class EchoCommands final : public shell::CommandHandler {
 public:
  void invoke(std::string_view command, const nlohmann::json&,
              shell::CommandReply reply) const override {
    // Replies before invoke returns, as call() below needs.
    reply(nlohmann::json(std::string(command)));
  }
};

// Runs one command and returns its reply. The callback writes to a local variable, so the reply
// has to come before invoke returns. If none comes, the check fails and the caller gets a failure
// in place of an empty optional.
Result<nlohmann::json> call(const app::PasteKeysCommand& commands, std::string_view command,
                            const nlohmann::json& args) {
  std::optional<Result<nlohmann::json>> answer;
  commands.invoke(command, args, [&](Result<nlohmann::json> r) { answer = std::move(r); });
  EXPECT_TRUE(answer.has_value()) << "no answer on the calling thread";
  return answer.value_or(failure("no answer"));
}

TEST(SetPasteKeysCommand, EachNameReachesThePaster) {
  auto paster = std::make_shared<ChoiceRecordingPaster>();
  const app::PasteKeysCommand commands(paster);
  // "auto" comes last, after fixed choices, to show that going back to automatic also reaches the
  // paster.
  for (const char* name : {"ctrl+shift+v", "shift+insert", "ctrl+v", "auto"}) {
    auto answer = call(commands, "set_paste_keys", {{"pasteKeys", name}});
    ASSERT_TRUE(answer) << answer.error();
    // Success carries no data, so the page gets JSON null.
    EXPECT_EQ(*answer, nlohmann::json(nullptr));
  }
  EXPECT_EQ(paster->choices, (std::vector<PasteKeysChoice>{
                                 PasteKeysChoice::control_shift_v, PasteKeysChoice::shift_insert,
                                 PasteKeysChoice::control_v, PasteKeysChoice::automatic}));
}

// Three kinds of bad argument, each with its own exact message: a string that is no known name, a
// value of the wrong type and a missing key. "Ctrl+V" is refused although "ctrl+v" is accepted, so
// names are matched with their case.
TEST(SetPasteKeysCommand, BadArgumentsAreRefusedAndChangeNothing) {
  auto paster = std::make_shared<ChoiceRecordingPaster>();
  const app::PasteKeysCommand commands(paster);
  const struct {
    nlohmann::json args;
    const char* error;
  } cases[] = {
      {{{"pasteKeys", "Ctrl+V"}},
       "invalid args `pasteKeys` for command `set_paste_keys`: unknown paste keys string "
       "\"Ctrl+V\""},
      {{{"pasteKeys", 1}},
       "invalid args `pasteKeys` for command `set_paste_keys`: invalid type: integer `1`, "
       "expected a string"},
      {nlohmann::json::object(),
       "invalid args `pasteKeys` for command `set_paste_keys`: command set_paste_keys missing "
       "required key pasteKeys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call(commands, "set_paste_keys", c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // Checked after all the cases: a refusal happens before the paster is told of any choice.
  EXPECT_TRUE(paster->choices.empty());
}

TEST(SetPasteKeysCommand, OtherCommandsPassThrough) {
  auto paster = std::make_shared<ChoiceRecordingPaster>();
  // With a second handler given, a command this one does not know goes on to it, and its reply
  // comes back unchanged.
  const app::PasteKeysCommand chained(paster, std::make_shared<EchoCommands>());
  auto passed = call(chained, "list_history", nlohmann::json::object());
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ(*passed, nlohmann::json("list_history"));

  // Without a next handler the chain ends here, and an unknown command must still get an answer,
  // so the page is not left waiting.
  const app::PasteKeysCommand last(paster);
  auto unknown = call(last, "list_history", nlohmann::json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "command list_history not found");
}

}  // namespace

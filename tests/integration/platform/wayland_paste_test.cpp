// Pasting on a wlroots compositor (the headless sway of scripts/with-wayland)
// into a GTK field running natively on Wayland: the text typed through a
// virtual keyboard with the user's clipboard left alone, and the text left on
// the clipboard where nothing may type.
#include "platform/linux/wayland_paste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "core/utf8_text.h"
#include "desktop_session.h"
#include "pipeline/insertion_queue.h"

#ifndef VOXTARI_TEST_TEXT_FIELD
#error "VOXTARI_TEST_TEXT_FIELD must name the test text field executable"
#endif

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LineChild;
using Lines = std::vector<std::string>;

std::optional<std::string> clipboard_text() {
  auto read = test::run_command({"wl-paste", "--no-newline", "--type", "text"});
  if (read.status != 0) return std::nullopt;
  return read.out;
}

void set_clipboard(const std::string& text) {
  auto set = test::run_command({"wl-copy", "--", text});
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_TRUE(test::eventually([&] { return clipboard_text() == text; }));
}

// As the field reports its content: line breaks as \n.
std::string as_reported(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Several hundred characters, mostly kanji that need a keymap of their own.
std::string long_text() {
  std::string text;
  const char* pieces[] = {"今日は", "音声入力", "の",   "長い",   "試験", "を",   "行います",
                          "。",     "東京",     "大阪", "名古屋", "福岡", "札幌", "、"};
  for (int i = 0; text.size() < 900; ++i) text += pieces[(i * 7) % std::size(pieces)];
  return text;
}

class WaylandPasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VOXTARI_REQUIRE_SESSION("WAYLAND_DISPLAY");
    if (std::getenv("DISPLAY")) GTEST_SKIP() << "needs a session without X (scripts/with-wayland)";
  }

  std::unique_ptr<LineChild> open_field(std::vector<std::string> options = {}) {
    options.insert(options.begin(), VOXTARI_TEST_TEXT_FIELD);
    auto field = std::make_unique<LineChild>(options);
    EXPECT_TRUE(field->wait_for("ready")) << "the test text field never got the focus";
    return field;
  }

  void paste_all(pipeline::InsertionQueue& queue, const Lines& texts) {
    for (const auto& text : texts) queue.push(text);
    ASSERT_TRUE(queue.drain(Clock::now() + 60s)) << "the queue did not finish";
  }

  test::CapturingConsole console;
};

TEST_F(WaylandPasteTest, SwayOffersTheVirtualKeyboardAndDataControl) {
  auto offers = probe_wayland_compositor();
  ASSERT_TRUE(offers) << offers.error();
  EXPECT_TRUE(offers->virtual_keyboard);
  EXPECT_TRUE(offers->data_control);
}

TEST_F(WaylandPasteTest, TypedTextArrivesWholeAndTheClipboardIsUntouched) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"kana and kanji", "ひらがなとカタカナと漢字の混ざった文章です。"},
      {"long", long_text()},
      // Starts like an option of the typing tool, and has characters that
      // need Shift on a US layout.
      {"option-like", "-s 100 -M ctrl v ABC!@#"},
      {"lone option", "--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_clipboard("ユーザーのクリップボード");
    auto field = open_field();
    {
      pipeline::InsertionQueue queue(make_virtual_keyboard_paster(), console);
      paste_all(queue, {c.text});
    }
    EXPECT_TRUE(field->wait_for("text " + as_reported(c.text), 20s)) << field->last_line();
    EXPECT_EQ(clipboard_text(), "ユーザーのクリップボード");
  }
  EXPECT_EQ(console.err_lines(), Lines{});
}

// A text from the service must not work the application: a line break
// typed as Return runs a command in a terminal, a tab completes it, an
// escape starts a control sequence. The field (a text view, where a Return
// would also show as a line break) records every key it is sent.
TEST_F(WaylandPasteTest, ControlCharactersAreNeverTypedAsKeys) {
  const struct {
    const char* name;
    std::string text;
    std::string typed;
  } cases[] = {
      {"line breaks", "一行目です。\n二行目です。\r\n三行目\r四行目",
       "一行目です。 二行目です。 三行目 四行目"},
      {"a command line", "echo 取り込み\nrm -rf ~/\n", "echo 取り込み rm -rf ~/"},
      {"paragraphs", "\n\n段落です。\n\n\r\n次の段落。", "段落です。 次の段落。"},
      {"tab", "列1\t列2", "列1 列2"},
      {"escape and delete", "前\x1b[2J\x1b\x7f後\b\x03", "前[2J後"},
      {"Unicode breaks and C1", "一\u2028二\u2029三\u0085四\u009b31m五", "一 二 三 四31m五"},
  };
  // Keys that do something rather than insert a character.
  const auto is_command = [](const std::string& key) {
    static const Lines names = {"Return",    "KP_Enter", "Tab",      "ISO_Left_Tab", "Escape",
                                "BackSpace", "Delete",   "Linefeed", "Clear"};
    const std::string name =
        key.substr(key.rfind('+') == std::string::npos ? 5 : key.rfind('+') + 1);
    return key.starts_with("keys Ctrl+") || key.starts_with("keys Alt+") ||
           std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = open_field({"--multiline", "--record-keys"});
    {
      pipeline::InsertionQueue queue(make_virtual_keyboard_paster(), console);
      paste_all(queue, {c.text});
    }
    Lines keys;
    bool arrived = false;
    const std::string wanted = "text " + as_reported(c.typed);
    while (auto line = field->next_line(20s)) {
      if (*line == wanted) {
        arrived = true;
        break;
      }
      if (line->starts_with("keys ")) keys.push_back(std::move(*line));
    }
    EXPECT_TRUE(arrived) << "the field never held: " << c.typed;
    // Whatever came after the text, too.
    while (auto line = field->next_line(300ms))
      if (line->starts_with("keys ")) keys.push_back(std::move(*line));
    for (const auto& key : keys) EXPECT_FALSE(is_command(key)) << key;
  }
  EXPECT_EQ(console.err_lines(), Lines{});
}

// Applications may go by where a key sits rather than by what it types
// (browser engines report the position for a character a US layout has no
// key for, and web terminals act on it), so a character never sits where
// Escape, Tab, Return, Backspace, a modifier or the space bar is, however
// many distinct characters the text has.
TEST_F(WaylandPasteTest, CharactersSitOnlyOnKeysOfThePrintableBlock) {
  std::string text = "ABC xyz!";
  for (char32_t c = U'\u3041'; c < U'\u3041' + 70; ++c) append_utf8(text, c);
  auto field = open_field({"--record-key-codes"});
  {
    pipeline::InsertionQueue queue(make_virtual_keyboard_paster(), console);
    paste_all(queue, {text});
  }
  const auto printable = [](int code) {
    return (code >= 2 && code <= 13) || (code >= 16 && code <= 27) || (code >= 30 && code <= 41) ||
           (code >= 43 && code <= 53);
  };
  bool arrived = false;
  std::vector<int> elsewhere;
  while (auto line = field->next_line(20s)) {
    if (*line == "text " + text) {
      arrived = true;
      break;
    }
    if (line->starts_with("code ")) {
      const int code = std::stoi(line->substr(5));
      if (!printable(code)) elsewhere.push_back(code);
    }
  }
  EXPECT_TRUE(arrived) << "the field never held the whole text";
  EXPECT_EQ(elsewhere, std::vector<int>{});
  EXPECT_EQ(console.err_lines(), Lines{});
}

TEST_F(WaylandPasteTest, TextsInARowArriveInOrder) {
  auto field = open_field();
  pipeline::InsertionQueue queue(make_virtual_keyboard_paster(), console);
  paste_all(queue, {"最初の文。", "二番目の文。", "三番目。"});
  EXPECT_TRUE(field->wait_for("text 最初の文。二番目の文。三番目。")) << field->last_line();
}

TEST_F(WaylandPasteTest, WhereNothingMayTypeTheTextStaysOnTheClipboard) {
  set_clipboard("ユーザーのクリップボード");
  auto field = open_field();
  Lines announced;
  std::mutex mutex;
  {
    pipeline::InsertionQueue queue(make_clipboard_only_paster(true), console,
                                   [&](const std::string& text) {
                                     std::lock_guard lock(mutex);
                                     announced.push_back(text);
                                   });
    paste_all(queue, {"貼り付けられない文章"});
  }
  EXPECT_EQ(clipboard_text(), "貼り付けられない文章");
  EXPECT_EQ(announced, Lines{"貼り付けられない文章"});
  EXPECT_EQ(console.out_lines()[0], pipeline::InsertionQueue::kLeftOnClipboard);
  EXPECT_EQ(console.err_lines(), Lines{});
  // Nothing was typed into the field.
  EXPECT_FALSE(field->wait_for("text 貼り付けられない文章", 300ms));
}

// Copying from the history puts the text on the clipboard whichever way the
// desktop types.
TEST_F(WaylandPasteTest, ACopyIsLeftOnTheClipboard) {
  const struct {
    const char* name;
    std::shared_ptr<ClipboardPaster> paster;
  } cases[] = {
      {"virtual keyboard", make_virtual_keyboard_paster()},
      {"clipboard only", make_clipboard_only_paster(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_clipboard("ユーザーのクリップボード");
    const std::string text = std::string("履歴の文（") + c.name + "）";
    auto copied = c.paster->copy_text(text);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_TRUE(test::eventually([&] { return clipboard_text() == text; }))
        << clipboard_text().value_or("(no text)");
  }
}

}  // namespace
}  // namespace voxtari::platform

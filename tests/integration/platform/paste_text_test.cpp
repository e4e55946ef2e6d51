// paste_text against the real X server of the test desktop: a GTK text
// field receives the synthetic Ctrl+V, other programs (xclip) read the
// clipboard.
#include "platform/paste_text.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "desktop_session.h"

#ifndef VOXTARI_TEST_TEXT_FIELD
#error "VOXTARI_TEST_TEXT_FIELD must name the test text field executable"
#endif

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;
using test::LineChild;

#define ASSERT_NO_FAILURE_TEXT(result)                   \
  do {                                                   \
    const Result<void> outcome = (result);               \
    ASSERT_TRUE(outcome.has_value()) << outcome.error(); \
  } while (0)

// What another program reads from the clipboard as UTF-8, or nothing when
// it holds no text.
std::optional<std::string> clipboard_text() {
  auto read = test::run_command({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
  if (read.status != 0) return std::nullopt;
  return read.out;
}

// Leaves the clipboard without an owner.
void clear_clipboard() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const char name[] = "CLIPBOARD";
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  ASSERT_NE(atom, nullptr);
  const xcb_atom_t clipboard = atom->atom;
  std::free(atom);
  xcb_window_t owner = XCB_WINDOW_NONE;
  const bool cleared = test::eventually([&] {
    xcb_set_selection_owner(c, XCB_WINDOW_NONE, clipboard, XCB_CURRENT_TIME);
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    owner = reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(reply);
    return owner == XCB_WINDOW_NONE && !clipboard_text();
  });
  xcb_disconnect(c);
  ASSERT_TRUE(cleared) << "the clipboard keeps an owner: window " << owner;
}

// Puts `text` on the clipboard through xclip, which serves it from the
// background until another program takes the clipboard.
void set_clipboard(const std::string& text) {
  // From no owner, so that the check below sees xclip's text, not an older
  // owner's.
  clear_clipboard();
  char path[] = "/tmp/voxtari-clip.XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  auto set = test::run_command({"xclip", "-i", "-selection", "clipboard", path});
  ::unlink(path);
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_TRUE(test::eventually([&] { return clipboard_text() == text; }));
}

class PasteTextTest : public ::testing::Test {
 protected:
  void SetUp() override { VOXTARI_REQUIRE_SESSION("DISPLAY"); }

  std::unique_ptr<LineChild> open_field(std::vector<std::string> options = {}) {
    options.insert(options.begin(), VOXTARI_TEST_TEXT_FIELD);
    auto field = std::make_unique<LineChild>(options);
    EXPECT_TRUE(field->wait_for("ready")) << "the test text field never got the focus";
    return field;
  }
};

TEST_F(PasteTextTest, FocusedFieldReceivesTheTextAndTheEarlierTextComesBack) {
  set_clipboard("earlier text");
  auto field = open_field();
  ASSERT_NO_FAILURE_TEXT(paste_text("音声入力のテスト"));
  EXPECT_TRUE(field->wait_for("text 音声入力のテスト")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "earlier text");
}

TEST_F(PasteTextTest, ApplicationReadingLateStillGetsTheTranscription) {
  set_clipboard("earlier text");
  auto field = open_field({"--paste-delay-ms", "300"});
  ASSERT_NO_FAILURE_TEXT(paste_text("late reader"));
  EXPECT_TRUE(field->wait_for("text late reader")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "earlier text");
}

TEST_F(PasteTextTest, EmptyClipboardKeepsTheTranscription) {
  clear_clipboard();
  auto field = open_field();
  ASSERT_NO_FAILURE_TEXT(paste_text("stays here"));
  EXPECT_TRUE(field->wait_for("text stays here")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "stays here");
  // Other programs keep reading it after the paste has returned.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clipboard_text(), "stays here");
}

TEST_F(PasteTextTest, AwkwardTextsArePastedWithoutHarm) {
  std::string megabyte;
  for (size_t i = 0; megabyte.size() < (1u << 20); ++i)
    megabyte += "あいうえお" + std::to_string(i);
  const struct {
    const char* name;
    std::string text, served;
  } cases[] = {
      {"empty", "", ""},
      {"with NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"ill-formed UTF-8", "a\xff\xc3(b", "a\xEF\xBF\xBD\xEF\xBF\xBD(b"},
      {"one megabyte", megabyte, megabyte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_clipboard();
    ASSERT_NO_FAILURE_TEXT(paste_text(c.text));
    const auto read = clipboard_text();
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == c.served) << "read " << read->size() << " bytes";
  }
}

TEST_F(PasteTextTest, LargeEarlierTextComesBackWhole) {
  std::string earlier;
  for (size_t i = 0; earlier.size() < (1u << 20); ++i)
    earlier += "line " + std::to_string(i) + "\n";
  set_clipboard(earlier);
  auto field = open_field();
  ASSERT_NO_FAILURE_TEXT(paste_text("short"));
  EXPECT_TRUE(field->wait_for("text short")) << field->last_line();
  const auto read = clipboard_text();
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == earlier) << "read " << read->size() << " bytes";
}

TEST(PasteTextFailure, NoDisplayIsAnErrorText) {
  test::ScopedEnv display("DISPLAY", ":4711");
  auto pasted = paste_text("nowhere");
  ASSERT_FALSE(pasted.has_value());
  EXPECT_NE(pasted.error().find("cannot open the X display \":4711\""), std::string::npos)
      << pasted.error();
}

}  // namespace
}  // namespace voxtari::platform

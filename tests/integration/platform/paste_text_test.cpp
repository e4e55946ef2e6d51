// Pasting through the paste queue against the real X server of the test
// desktop: a GTK text field receives the synthetic Ctrl+V, other programs
// (xclip) read the clipboard.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <future>

#include "desktop_session.h"
#include "pipeline/insertion_queue.h"
#include "platform/clipboard_paster.h"
#include "shell/linux/x11_global_shortcuts.h"
#include "x11_clipboard_helpers.h"

#ifndef VOXTARI_TEST_TEXT_FIELD
#error "VOXTARI_TEST_TEXT_FIELD must name the test text field executable"
#endif

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LineChild;
using Lines = std::vector<std::string>;
using test::clear_clipboard;
using test::clipboard_text;
using test::set_clipboard;

// The desktop's paster, counting the steps that touch the user's clipboard.
class CountingPaster final : public ClipboardPaster {
 public:
  // `on_give_back` runs on the queue's thread just before each giving back.
  explicit CountingPaster(std::function<void()> on_give_back = {})
      : on_give_back_(std::move(on_give_back)) {}

  Result<std::optional<std::string>> read_text() override { return real_->read_text(); }
  Result<Delivery> paste(const std::string& text) override { return real_->paste(text); }
  Result<void> give_back(const std::string& saved) override { return real_->give_back(saved); }
  Result<SavedClipboard> save_clipboard() override {
    ++reads;
    return real_->save_clipboard();
  }
  Result<void> restore_clipboard(const SavedClipboard& saved) override {
    ++give_backs;
    if (on_give_back_) on_give_back_();
    return real_->restore_clipboard(saved);
  }
  Result<void> copy_text(const std::string& text) override { return real_->copy_text(text); }

  std::atomic<int> reads{0}, give_backs{0};

 private:
  const std::shared_ptr<ClipboardPaster> real_ = make_clipboard_paster();
  const std::function<void()> on_give_back_;
};

class PasteTextTest : public ::testing::Test {
 protected:
  void SetUp() override { VOXTARI_REQUIRE_SESSION("DISPLAY"); }

  std::unique_ptr<LineChild> open_field(std::vector<std::string> options = {}) {
    options.insert(options.begin(), VOXTARI_TEST_TEXT_FIELD);
    auto field = std::make_unique<LineChild>(options);
    EXPECT_TRUE(field->wait_for("ready")) << "the test text field never got the focus";
    return field;
  }

  // Pastes `text` and waits until the queue is done with it.
  void paste_text(const std::string& text) {
    queue->push(text);
    ASSERT_TRUE(queue->drain(Clock::now() + 10s)) << "the queue did not finish";
    ASSERT_EQ(console.err_lines(), Lines{});
  }

  test::CapturingConsole console;
  std::shared_ptr<CountingPaster> paster = std::make_shared<CountingPaster>();
  // Last, so that it goes first: its thread uses the two above.
  std::unique_ptr<pipeline::InsertionQueue> queue =
      std::make_unique<pipeline::InsertionQueue>(paster, console);
};

TEST_F(PasteTextTest, FocusedFieldReceivesTheTextAndTheEarlierTextComesBack) {
  set_clipboard("earlier text");
  auto field = open_field();
  paste_text("音声入力のテスト");
  EXPECT_TRUE(field->wait_for("text 音声入力のテスト")) << field->last_line();
  // Given back by the time the queue says it is done.
  EXPECT_EQ(clipboard_text(), "earlier text");
  EXPECT_EQ(console.out_lines().size(), 1u);
}

TEST_F(PasteTextTest, ApplicationReadingLateStillGetsTheTranscription) {
  set_clipboard("earlier text");
  auto field = open_field({"--paste-delay-ms", "300"});
  paste_text("late reader");
  EXPECT_TRUE(field->wait_for("text late reader")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "earlier text");
}

// Two transcriptions finishing close together once pasted over each other:
// the second text's keystroke came while the first's was still due, and the
// first's giving back put the user's clipboard into the field.
TEST_F(PasteTextTest, TwoTextsCloseTogetherArriveWholeAndInOrder) {
  for (const auto gap : {0ms, 20ms, 60ms, 300ms}) {
    SCOPED_TRACE(std::to_string(gap.count()) + " ms apart");
    set_clipboard("ORIGINAL-SECRET");
    auto field = open_field();
    queue->push("AAA");
    std::this_thread::sleep_for(gap);
    queue->push("BBB");
    ASSERT_TRUE(queue->drain(Clock::now() + 10s));
    EXPECT_TRUE(field->wait_for("text AAABBB")) << field->last_line();
    EXPECT_EQ(clipboard_text(), "ORIGINAL-SECRET");
  }
  EXPECT_EQ(console.err_lines(), Lines{});
}

TEST_F(PasteTextTest, BurstArrivesInOrderAndTheClipboardComesBackOnce) {
  set_clipboard("ORIGINAL-SECRET");
  auto field = open_field();
  for (const char* text : {"一", "二", "三", "四", "五"}) queue->push(text);
  ASSERT_TRUE(queue->drain(Clock::now() + 20s));
  EXPECT_TRUE(field->wait_for("text 一二三四五")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "ORIGINAL-SECRET");
  EXPECT_EQ(paster->reads, 1);
  EXPECT_EQ(paster->give_backs, 1);
  EXPECT_EQ(console.out_lines().size(), 5u);
  EXPECT_EQ(console.err_lines(), Lines{});
}

TEST_F(PasteTextTest, TextQueuedWhileTheClipboardIsGivenBackWaitsForIt) {
  std::atomic<bool> queued{false};
  paster = std::make_shared<CountingPaster>([&] {
    if (!queued.exchange(true)) queue->push("CCC");
  });
  queue = std::make_unique<pipeline::InsertionQueue>(paster, console);
  set_clipboard("ORIGINAL-SECRET");
  auto field = open_field();
  queue->push("AAA");
  ASSERT_TRUE(test::eventually([&] { return queued.load(); }));
  ASSERT_TRUE(queue->drain(Clock::now() + 10s));
  EXPECT_TRUE(field->wait_for("text AAACCC")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "ORIGINAL-SECRET");
  // A burst of its own, which saved the given-back text again.
  EXPECT_EQ(paster->reads, 2);
  EXPECT_EQ(paster->give_backs, 2);
}

TEST_F(PasteTextTest, DrainEndsAtItsDeadlineWhileTheTargetHasNotRead) {
  set_clipboard("earlier text");
  // Reads the clipboard a minute after the keystroke, long after the paste
  // has stopped waiting for it.
  auto field = open_field({"--paste-delay-ms", "60000"});
  queue->push("never read");
  const auto deadline = Clock::now() + 300ms;
  EXPECT_FALSE(queue->drain(deadline));
  EXPECT_GE(Clock::now(), deadline);
  // The wait for the read has its own limit; then the clipboard comes back.
  ASSERT_TRUE(queue->drain(Clock::now() + 10s));
  EXPECT_EQ(clipboard_text(), "earlier text");
}

TEST_F(PasteTextTest, EmptyClipboardKeepsTheTranscription) {
  clear_clipboard();
  auto field = open_field();
  paste_text("stays here");
  EXPECT_TRUE(field->wait_for("text stays here")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "stays here");
  EXPECT_EQ(paster->give_backs, 0);
  // Other programs keep reading it after the paste has ended.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clipboard_text(), "stays here");
}

// A copy from the history stays on the clipboard after a paste under way
// has given the user's text back, and a later paste gives the copy back.
TEST_F(PasteTextTest, ACopyStaysOnTheClipboardAroundPastes) {
  set_clipboard("earlier text");
  auto field = open_field();
  std::promise<Result<void>> copied;
  queue->push("先に貼り付ける文");
  queue->copy("履歴からコピーした文", [&](Result<void> outcome) { copied.set_value(outcome); });
  auto outcome = copied.get_future();
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(outcome.get());
  EXPECT_TRUE(field->wait_for("text 先に貼り付ける文")) << field->last_line();
  EXPECT_TRUE(test::eventually([] { return clipboard_text() == "履歴からコピーした文"; }));

  paste_text("後の文");
  EXPECT_TRUE(field->wait_for("text 先に貼り付ける文後の文")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "履歴からコピーした文");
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
    paste_text(c.text);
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
  paste_text("short");
  EXPECT_TRUE(field->wait_for("text short")) << field->last_line();
  const auto read = clipboard_text();
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == earlier) << "read " << read->size() << " bytes";
}

// The shortcut that ends a dictation may still be held when its text is
// pasted: while it is down our grab has the keyboard, and a Ctrl+V sent then
// went to the grab instead of the field.
TEST_F(PasteTextTest, CtrlVWaitsForTheHeldShortcutToComeUp) {
  auto shortcuts = shell::X11GlobalShortcuts::open();
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  ASSERT_TRUE((*shortcuts)->register_shortcut("Ctrl+Space", nullptr));
  set_clipboard("ORIGINAL-SECRET");
  auto field = open_field();
  ASSERT_EQ(test::run_command({"xdotool", "keydown", "ctrl+space"}).status, 0);
  queue->push("AAA");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::run_command({"xdotool", "keyup", "space", "ctrl"}).status, 0);
  ASSERT_TRUE(queue->drain(Clock::now() + 10s));
  EXPECT_TRUE(field->wait_for("text AAA")) << field->last_line();
  EXPECT_EQ(clipboard_text(), "ORIGINAL-SECRET");
  EXPECT_EQ(console.err_lines(), Lines{});
}

TEST(PasteTextFailure, NoDisplayIsAnErrorText) {
  test::ScopedEnv display("DISPLAY", ":4711");
  test::CapturingConsole console;
  {
    pipeline::InsertionQueue queue(make_clipboard_paster(), console);
    queue.push("nowhere");
    ASSERT_TRUE(queue.drain(Clock::now() + 10s));
  }
  const auto errors = console.err_lines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "自動入力エラー: cannot open the X display \":4711\"");
  EXPECT_EQ(console.out_lines().size(), 1u);
}

}  // namespace
}  // namespace voxtari::platform

// The user's whole clipboard around a dictation, against the real X server
// of the test desktop: another program owns the clipboard with several
// targets (tests/integration/platform/clipboard_owner_app.cpp, or xclip),
// a GTK text field receives the dictation, xclip reads what comes back.
#include <gtest/gtest.h>

#include <mutex>

#include "desktop_session.h"
#include "pipeline/insertion_queue.h"
#include "platform/clipboard_paster.h"
#include "platform/linux/x11_clipboard.h"
#include "x11_clipboard_helpers.h"

#ifndef VOXTARI_TEST_TEXT_FIELD
#error "VOXTARI_TEST_TEXT_FIELD must name the test text field executable"
#endif
#ifndef VOXTARI_TEST_CLIPBOARD_OWNER
#error "VOXTARI_TEST_CLIPBOARD_OWNER must name the test clipboard owner executable"
#endif

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::clipboard_target;
using test::clipboard_target_type;
using test::LineChild;
using test::TempFile;
using Lines = std::vector<std::string>;

constexpr const char* kHistoryMark = "x-kde-passwordManagerHint";

// A picture's bytes: the PNG signature, then `size` bytes with NULs and
// every other byte value among them.
std::string png_bytes(size_t size) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.push_back('\0');
  uint32_t x = 2463534242u;
  while (bytes.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes.push_back(static_cast<char>(x % 7 == 0 ? 0 : x & 0xFF));
  }
  return bytes;
}

struct Target {
  std::string name, bytes;
};

// Another program that owns the clipboard with `targets` (each of type its
// own name), and `options` before them (--all-as TYPE, --silent TARGET).
class OtherOwner {
 public:
  OtherOwner(const std::vector<Target>& targets, std::vector<std::string> options = {}) {
    test::clear_clipboard();
    std::vector<std::string> argv = {VOXTARI_TEST_CLIPBOARD_OWNER, "own"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const auto& t : targets) {
      files_.push_back(std::make_unique<TempFile>(t.bytes));
      argv.push_back(t.name + "=" + files_.back()->path());
    }
    child_ = std::make_unique<LineChild>(argv);
    EXPECT_TRUE(child_->wait_for("ready")) << "the other owner did not take the clipboard";
  }

 private:
  std::vector<std::unique_ptr<TempFile>> files_;
  std::unique_ptr<LineChild> child_;
};

// xclip serving one large target, which goes through INCR both ways.
void xclip_owns(const std::string& target, const std::string& bytes) {
  test::clear_clipboard();
  TempFile file(bytes);
  auto set =
      test::run_command({"xclip", "-i", "-selection", "clipboard", "-t", target, file.path()});
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_TRUE(test::eventually([&] { return clipboard_target(target) == bytes; }));
}

class WholeClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { VOXTARI_REQUIRE_SESSION("DISPLAY"); }

  // Dictates `text` into a fresh text field through the paste queue.
  void dictate(const std::string& text) {
    LineChild field({VOXTARI_TEST_TEXT_FIELD});
    ASSERT_TRUE(field.wait_for("ready")) << "the test text field never got the focus";
    queue->push(text);
    ASSERT_TRUE(queue->drain(Clock::now() + 20s)) << "the queue did not finish";
    EXPECT_TRUE(field.wait_for("text " + text)) << field.last_line();
  }

  Lines notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

  test::CapturingConsole console;
  std::shared_ptr<ClipboardPaster> paster = make_clipboard_paster();
  std::mutex mutex_;
  Lines notices_;
  std::unique_ptr<pipeline::InsertionQueue> queue = std::make_unique<pipeline::InsertionQueue>(
      paster, console, nullptr, [this](const std::string& what) {
        std::lock_guard lock(mutex_);
        notices_.push_back(what);
      });
};

TEST_F(WholeClipboardTest, EveryTargetSurvivesADictationByteForByte) {
  const std::string picture = png_bytes(3000);
  const struct {
    const char* name;
    std::vector<Target> targets;
  } cases[] = {
      {"a picture", {{"image/png", picture}}},
      {"rich text",
       {{"text/html", "<meta charset=\"utf-8\"><b>太字</b> and <i>italic</i>"},
        {"UTF8_STRING", "太字 and italic"}}},
      {"files",
       {{"text/uri-list", "file:///home/user/%E5%86%99%E7%9C%9F.png\r\nfile:///tmp/a%20b.txt\r\n"},
        {"x-special/gnome-copied-files", "copy\nfile:///home/user/%E5%86%99%E7%9C%9F.png"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OtherOwner owner(c.targets);
    dictate("音声入力");
    for (const auto& t : c.targets) {
      SCOPED_TRACE(t.name);
      const auto read = clipboard_target(t.name);
      ASSERT_TRUE(read.has_value());
      EXPECT_TRUE(*read == t.bytes) << "read " << read->size() << " bytes";
      EXPECT_EQ(clipboard_target_type(t.name), t.name);
    }
    // The user's own clipboard is not marked for histories to skip.
    EXPECT_EQ(clipboard_target(kHistoryMark), std::nullopt);
  }
  EXPECT_EQ(console.err_lines(), Lines{});
  EXPECT_EQ(notices(), Lines{});
}

TEST_F(WholeClipboardTest, ALargePictureSurvivesThroughIncr) {
  const std::string picture = png_bytes(3 << 20);
  xclip_owns("image/png", picture);
  dictate("大きな画像の後");
  const auto read = clipboard_target("image/png");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == picture) << "read " << read->size() << " bytes";
  EXPECT_EQ(console.err_lines(), Lines{});
}

// Such an owner was read as text and its picture given back as garbled text
// under every text target.
TEST_F(WholeClipboardTest, AnOwnerAnsweringEverythingWithItsPictureIsNotTakenForText) {
  const std::string picture = png_bytes(2000);
  OtherOwner owner({{"image/png", picture},
                    {"UTF8_STRING", picture},
                    {"STRING", picture},
                    {"TEXT", picture},
                    {"text/plain", picture}},
                   {"--all-as", "image/png"});
  dictate("画像だけ");
  EXPECT_EQ(clipboard_target("image/png"), picture);
  EXPECT_EQ(clipboard_target_type("image/png"), "image/png");
  for (const char* text : {"UTF8_STRING", "STRING", "TEXT", "text/plain"})
    EXPECT_EQ(clipboard_target(text), std::nullopt) << text;
  EXPECT_EQ(console.err_lines(), Lines{});
}

TEST_F(WholeClipboardTest, WhatDoesNotComeBackIsTold) {
  const std::string expected = "application/x-never (no answer from the owner)";
  {
    SCOPED_TRACE("one target of two never comes");
    OtherOwner owner({{"UTF8_STRING", "ユーザーの文"}}, {"--silent", "application/x-never"});
    dictate("一部だけ");
    EXPECT_EQ(test::clipboard_text(), "ユーザーの文");
    EXPECT_EQ(console.err_lines(), Lines{pipeline::InsertionQueue::kNotRestored + expected});
    EXPECT_EQ(notices(), Lines{expected});
  }
  {
    SCOPED_TRACE("nothing comes: the dictation stays, as on an empty clipboard");
    OtherOwner owner({}, {"--silent", "application/x-never"});
    dictate("何も戻らない");
    EXPECT_EQ(test::clipboard_text(), "何も戻らない");
    EXPECT_EQ(notices(), (Lines{expected, expected}));
  }
}

TEST_F(WholeClipboardTest, TargetsPastTheSizeCapAreLeftOutAndNamed) {
  const struct {
    const char* name;
    size_t picture_size;
    bool through_xclip;
  } cases[] = {{"in one property", 3000, false}, {"through INCR", 1 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = png_bytes(c.picture_size);
    std::unique_ptr<OtherOwner> owner;
    if (c.through_xclip)
      xclip_owns("image/png", picture);
    else
      owner = std::make_unique<OtherOwner>(
          std::vector<Target>{{"UTF8_STRING", "短い文"}, {"image/png", picture}});
    const auto saved = x11::read_whole_clipboard({.total_bytes = c.picture_size / 2});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->left_out, Lines{"image/png (too large)"});
    if (!c.through_xclip) {
      ASSERT_EQ(saved->formats.size(), 1u);
      EXPECT_EQ(saved->formats[0], (ClipboardFormat{"UTF8_STRING", "UTF8_STRING", 8, "短い文"}));
    }
  }
}

// Clipboard histories (KDE's Klipper and those that follow it) skip a text
// marked so; a dictation is on the clipboard only for its application.
TEST_F(WholeClipboardTest, OnlyADictationIsMarkedForHistoriesToSkip) {
  test::clear_clipboard();
  ASSERT_TRUE(paster->paste("通りすがりの文").has_value());
  EXPECT_EQ(test::clipboard_text(), "通りすがりの文");
  EXPECT_EQ(clipboard_target(kHistoryMark), "secret");

  ASSERT_TRUE(paster->copy_text("履歴からのコピー").has_value());
  EXPECT_EQ(test::clipboard_text(), "履歴からのコピー");
  EXPECT_EQ(clipboard_target(kHistoryMark), std::nullopt);

  SavedClipboard saved;
  saved.formats = {{"text/html", "text/html", 8, "<p>戻す</p>"}};
  ASSERT_TRUE(paster->restore_clipboard(saved).has_value());
  EXPECT_EQ(clipboard_target("text/html"), "<p>戻す</p>");
  EXPECT_EQ(clipboard_target(kHistoryMark), std::nullopt);
}

// Without a manager the clipboard goes when the process does.
TEST_F(WholeClipboardTest, AtTheEndTheClipboardPassesToTheClipboardManager) {
  const std::vector<Target> targets = {{"text/html", "<b>渡す</b>"}, {"UTF8_STRING", "渡す"}};
  OtherOwner owner(targets);
  dictate("終わる前に");
  EXPECT_FALSE(paster->hand_over_clipboard(Clock::now() + 2s)) << "no manager runs yet";

  auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  };
  Lines expected;
  for (const auto& t : targets)
    expected.push_back("saved " + t.name + " " + t.name + " " + hex(t.bytes));
  // Managers ask target by target, or for all at once (MULTIPLE).
  for (const char* style : {"", "--multiple"}) {
    SCOPED_TRACE(style);
    LineChild manager({VOXTARI_TEST_CLIPBOARD_OWNER, "manager", style});
    ASSERT_TRUE(manager.wait_for("ready"));
    EXPECT_TRUE(paster->hand_over_clipboard(Clock::now() + 10s));
    Lines saved;
    while (auto line = manager.next_line(5s)) {
      if (*line == "done") break;
      saved.push_back(*line);
    }
    EXPECT_EQ(saved, expected);
  }
}

}  // namespace
}  // namespace voxtari::platform

// The Windows paster's clipboard steps against wine's clipboard: the text as
// other programs see it, the opening attempts while another thread holds the
// clipboard, and the delayed text's reading.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "clipboard_helpers.h"
#include "fakes/recording_console.h"
#include "pipeline/insertion_queue.h"
#include "platform/windows/clipboard_paster_windows.h"

namespace voxtari::platform::windows {
namespace {

using namespace std::chrono_literals;
using test::ClipboardHolder;

// Waits until the clipboard has changed since `before` (the paste has made
// its offer).
void wait_for_change(DWORD before) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (GetClipboardSequenceNumber() == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
}

const std::regex kCannotOpen("cannot open the clipboard: [^\r\n]+ \\(os error [0-9]+\\)");

TEST(ClipboardText, ReachesOtherProgramsAndComesBackUnchanged) {
  const struct {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"音声入力のテストです。", L"音声入力のテストです。"},
      {"絵文字😀👍🏽と𠮷野家",
       L"絵文字\xD83D\xDE00\xD83D\xDC4D\xD83C\xDFFDと\xD842\xDFB7野家"},
      {"二行目\r\nへ", L"二行目\r\nへ"},
      {"", L""},
  };
  const auto paster = make_windows_clipboard_paster();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    ASSERT_TRUE(paster->copy_text(c.utf8).has_value());
    EXPECT_EQ(test::clipboard_wide_text(), c.utf16);
    ASSERT_TRUE(test::set_clipboard_wide_text(c.utf16));
    const auto read = paster->read_text();
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.utf8);
  }
}

TEST(ClipboardText, IsCutAtItsFirstNulAndAbsentWithoutText) {
  const auto paster = make_windows_clipboard_paster();
  ASSERT_TRUE(test::set_clipboard_wide_text(std::wstring(L"ユーザー\0残り", 7)));
  EXPECT_EQ(paster->read_text().value(), "ユーザー");

  ASSERT_TRUE(test::set_clipboard_wide_text(std::nullopt));
  const auto empty = paster->read_text();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, std::nullopt);

  // Another program's private format only.
  ASSERT_TRUE(test::open_clipboard_patiently());
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(SetClipboardData(RegisterClipboardFormatW(L"Voxtari test picture"), block), nullptr);
  CloseClipboard();
  EXPECT_EQ(paster->read_text().value(), std::nullopt);
}

TEST(ClipboardOpening, FailsWithTheSystemsTextWhileAnotherHoldsItOpen) {
  ASSERT_TRUE(test::set_clipboard_wide_text(L"ユーザーの文"));
  const auto paster = make_windows_clipboard_paster();
  {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.holding());
    const auto read = paster->read_text();
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(std::regex_match(read.error(), kCannotOpen)) << read.error();
    const auto copied = paster->copy_text("置けない");
    ASSERT_FALSE(copied.has_value());
    EXPECT_TRUE(std::regex_match(copied.error(), kCannotOpen)) << copied.error();
    const auto pasted = paster->paste("貼れない");
    ASSERT_FALSE(pasted.has_value());
    EXPECT_TRUE(std::regex_match(pasted.error(), kCannotOpen)) << pasted.error();

    // The paste queue reports it in its own line, and pastes nothing.
    fakes::RecordingConsole console;
    {
      pipeline::InsertionQueue queue(paster, console);
      queue.push("貼れない");
      ASSERT_TRUE(queue.drain(std::chrono::steady_clock::now() + 30s));
    }
    const auto errors = console.err_lines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(std::regex_match(errors[0], std::regex("自動入力エラー: cannot open the clipboard: "
                                                       "[^\r\n]+ \\(os error [0-9]+\\)")))
        << errors[0];
  }
  EXPECT_EQ(test::clipboard_wide_text(), L"ユーザーの文");
}

TEST(ClipboardOpening, SucceedsWhenTheHolderClosesItSoon) {
  const auto paster = make_windows_clipboard_paster();
  for (int round = 0; round < 3; ++round) {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.holding());
    auto release = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(10ms);
      holder.release();
    });
    const auto copied = paster->copy_text("間に合った");
    EXPECT_TRUE(copied.has_value()) << copied.error();
    release.get();
  }
  EXPECT_EQ(test::clipboard_wide_text(), L"間に合った");
}

// Without a target window the keystroke reaches nobody: what ends the wait
// is another program's reading.
TEST(DelayedText, TheWaitEndsWithTheFirstReadingAfterTheKeystroke) {
  const auto paster = make_windows_clipboard_paster();
  const std::string text = "遅れて読まれる文";

  auto reader = std::async(std::launch::async, [before = GetClipboardSequenceNumber()] {
    wait_for_change(before);
    // Well after the 100 ms settling, well before the 1 s limit.
    std::this_thread::sleep_for(400ms);
    return test::clipboard_wide_text();
  });
  const auto pasted = paster->paste(text);
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(reader.get(), L"遅れて読まれる文");
  EXPECT_EQ(paster->last_wait(), PasteWait::read);

  // Nobody reads: the full time, and the text is still served afterwards.
  ASSERT_TRUE(paster->paste("誰も読まない").has_value());
  EXPECT_EQ(paster->last_wait(), PasteWait::time_limit);
  EXPECT_EQ(test::clipboard_wide_text(), L"誰も読まない");

  // Read during the settling (a clipboard monitor, say): the target's own
  // reading cannot be seen.
  auto early = std::async(std::launch::async, [before = GetClipboardSequenceNumber()] {
    wait_for_change(before);
    return test::clipboard_wide_text();
  });
  ASSERT_TRUE(paster->paste("先に読まれる").has_value());
  EXPECT_EQ(early.get(), L"先に読まれる");
  EXPECT_EQ(paster->last_wait(), PasteWait::read_before_keys);
}

// Only the Unicode text came back: a copied picture or rich text was gone
// after one dictation.
TEST(WholeClipboard, EveryFormatThatCanBeCopiedSurvivesAPaste) {
  const UINT html = RegisterClipboardFormatW(L"HTML Format");
  const UINT png = RegisterClipboardFormatW(L"PNG");
  const std::string html_bytes =
      "Version:0.9\r\nStartHTML:0000000097\r\n<html><body><b>\xE5\xA4\xAA\xE5\xAD\x97</b></body></"
      "html>";
  const std::string png_bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01\xff\0", 20);
  const std::wstring text = L"ユーザーの文";
  const std::string text_bytes(reinterpret_cast<const char*>(text.c_str()),
                               (text.size() + 1) * sizeof(wchar_t));
  ASSERT_TRUE(test::set_clipboard_formats(
      {{CF_UNICODETEXT, text_bytes}, {html, html_bytes}, {png, png_bytes}}));

  fakes::RecordingConsole console;
  std::vector<std::string> told;
  {
    pipeline::InsertionQueue queue(make_windows_clipboard_paster(), console, nullptr,
                                   [&](const std::string& what) { told.push_back(what); });
    queue.push("貼り付ける文");
    ASSERT_TRUE(queue.drain(std::chrono::steady_clock::now() + 30s));
  }
  EXPECT_EQ(test::clipboard_bytes(html), html_bytes);
  EXPECT_EQ(test::clipboard_bytes(png), png_bytes);
  EXPECT_EQ(test::clipboard_wide_text(), text);
  EXPECT_EQ(console.err_lines(), std::vector<std::string>{});
  EXPECT_EQ(told, std::vector<std::string>{});
}

TEST(WholeClipboard, WhatCannotBeCopiedIsTold) {
  const UINT png = RegisterClipboardFormatW(L"PNG");
  const std::string png_bytes("\x89PNG\0\x01", 6);
  // A private format, whose handle only its program knows how to copy (wine
  // refuses a GDI object under one of the GDI formats), next to a picture's
  // bytes.
  ASSERT_TRUE(test::open_clipboard_patiently());
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, png_bytes.size());
  std::memcpy(GlobalLock(block), png_bytes.data(), png_bytes.size());
  GlobalUnlock(block);
  EXPECT_NE(SetClipboardData(png, block), nullptr);
  EXPECT_NE(SetClipboardData(CF_PRIVATEFIRST, GlobalAlloc(GMEM_MOVEABLE, 8)), nullptr);
  CloseClipboard();

  const auto saved = make_windows_clipboard_paster()->save_clipboard();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->left_out, std::vector<std::string>{"#512 (cannot be copied)"});
  ASSERT_EQ(saved->formats.size(), 1u);
  EXPECT_EQ(saved->formats[0].target, "PNG");
  EXPECT_EQ(saved->formats[0].data, png_bytes);

  fakes::RecordingConsole console;
  {
    pipeline::InsertionQueue queue(make_windows_clipboard_paster(), console);
    queue.push("貼り付ける文");
    ASSERT_TRUE(queue.drain(std::chrono::steady_clock::now() + 30s));
  }
  EXPECT_EQ(test::clipboard_bytes(png), png_bytes);
  EXPECT_EQ(console.err_lines(),
            std::vector<std::string>{std::string(pipeline::InsertionQueue::kNotRestored) +
                                     "#512 (cannot be copied)"});
}

TEST(DelayedText, StaysOnTheClipboardWhenThePasterGoes) {
  {
    const auto paster = make_windows_clipboard_paster();
    ASSERT_TRUE(paster->paste("残る文").has_value());
  }
  EXPECT_EQ(test::clipboard_wide_text(), L"残る文");
}

}  // namespace
}  // namespace voxtari::platform::windows

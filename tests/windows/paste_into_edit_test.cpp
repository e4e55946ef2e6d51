// Pasting for real under wine on the test desktop: another process's window
// with a focused edit control receives the keystroke and reads the text,
// through the paste queue as the application runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "clipboard_helpers.h"
#include "fakes/recording_console.h"
#include "pipeline/insertion_queue.h"
#include "platform/windows/clipboard_paster_windows.h"

namespace voxtari::platform::windows {
namespace {

using namespace std::chrono_literals;
using test::ClipboardHolder;

constexpr UINT kCountPastes = WM_APP + 1;

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The target program (beside this one), in front with its edit control
// focused, for the length of a test.
class PasteTarget {
 public:
  explicit PasteTarget(int paste_delay_ms) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto program =
        std::filesystem::path(self).parent_path() / L"voxtari_windows_paste_target.exe";
    std::wstring command = L"\"" + program.wstring() + L"\" " + std::to_wstring(paste_delay_ms);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process_) != 0;
    if (!started_) return;
    // The frame appears before its edit control is made.
    eventually([&] {
      window_ = FindWindowW(L"VoxtariPasteTarget", nullptr);
      edit_ = window_ ? FindWindowExW(window_, nullptr, L"Edit", nullptr) : nullptr;
      return edit_ != nullptr;
    });
    if (edit_ == nullptr) return;
    in_front_ = eventually([&] {
      if (GetForegroundWindow() == window_) return true;
      SetForegroundWindow(window_);
      return false;
    });
  }

  ~PasteTarget() {
    if (!started_) return;
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
      TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  // Why the target is not ready, or empty.
  std::string trouble() const {
    if (!started_) return "cannot start the target: error " + std::to_string(GetLastError());
    if (!window_ || !edit_) return "the target's window did not appear";
    if (!in_front_) return "the target's window did not come to the front";
    return {};
  }

  std::wstring text() const {
    wchar_t buffer[1024] = {};
    SendMessageW(edit_, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
    return buffer;
  }
  void clear() const { SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"")); }
  // The pastes that went through WM_PASTE (Ctrl+V's do), answered after
  // every keystroke the target has already been sent.
  LRESULT pastes() const { return SendMessageW(window_, kCountPastes, 0, 0); }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
  bool in_front_ = false;
};

const std::wstring kUsersText = L"ユーザーのクリップボード";

TEST(PasteIntoEdit, ASlowTargetGetsTheTextOnceAndTheUserTheirClipboardBack) {
  // The target reads 300 ms after the keystroke: later than the shortest
  // wait, so only waiting for its reading gives it the right text.
  PasteTarget target(300);
  ASSERT_EQ(target.trouble(), "");
  const auto paster = make_windows_clipboard_paster();
  ASSERT_TRUE(test::set_clipboard_wide_text(kUsersText));

  fakes::RecordingConsole console;
  pipeline::InsertionQueue queue(paster, console);
  bool delivered = false;
  queue.push("今日は晴れています。", [&](bool inserted) { delivered = inserted; });
  ASSERT_TRUE(queue.drain(std::chrono::steady_clock::now() + 30s));

  EXPECT_TRUE(delivered);
  EXPECT_EQ(paster->last_wait(), PasteWait::read);
  EXPECT_EQ(target.text(), L"今日は晴れています。");
  EXPECT_EQ(target.pastes(), 1);
  EXPECT_EQ(test::clipboard_wide_text(), kUsersText);
  EXPECT_EQ(console.err_lines(), std::vector<std::string>{});
  const auto out = console.out_lines();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("[PERF] 貼り付け処理: ", 0), 0u) << out[0];
}

TEST(PasteIntoEdit, EveryKeyChoiceAndAFailedPasteThatPressedNothing) {
  PasteTarget target(0);
  ASSERT_EQ(target.trouble(), "");
  const auto paster = make_windows_clipboard_paster();
  ASSERT_TRUE(test::set_clipboard_wide_text(kUsersText));

  // Held open by another program: the paste fails before any keystroke, so
  // the target pastes nothing (a stray Ctrl+V would paste the user's text,
  // ahead of the next paste's).
  {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.holding());
    EXPECT_FALSE(paster->paste("届かない").has_value());
  }

  const struct {
    PasteKeysChoice choice;
    std::string text;
    std::wstring expected;
  } cases[] = {
      {PasteKeysChoice::automatic, "一つ目、", L"一つ目、"},
      {PasteKeysChoice::shift_insert, "二つ目、", L"一つ目、二つ目、"},
      {PasteKeysChoice::control_shift_v, "三つ目😀", L"一つ目、二つ目、三つ目😀"},
      {PasteKeysChoice::control_v, "。", L"一つ目、二つ目、三つ目😀。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    paster->set_paste_keys(c.choice);
    const auto pasted = paster->paste(c.text);
    ASSERT_TRUE(pasted.has_value()) << pasted.error();
    EXPECT_EQ(paster->last_wait(), PasteWait::read);
    EXPECT_EQ(target.text(), c.expected);
  }
  ASSERT_TRUE(paster->give_back("ユーザーの文").has_value());
  EXPECT_EQ(test::clipboard_wide_text(), L"ユーザーの文");
}

void send_key(WORD key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

bool is_down(WORD key) {
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// Ctrl+Alt+V is no paste: a modifier the user holds must not join the
// combination. One released soon is waited for; one held on is released.
TEST(PasteIntoEdit, HeldModifiersDoNotJoinTheCombination) {
  PasteTarget target(0);
  ASSERT_EQ(target.trouble(), "");
  const auto paster = make_windows_clipboard_paster();

  send_key(VK_SHIFT, true);
  auto release = std::async(std::launch::async, [] {
    std::this_thread::sleep_for(200ms);
    send_key(VK_SHIFT, false);
  });
  const auto first = paster->paste("離した後に");
  release.get();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(target.text(), L"離した後に");

  send_key(VK_MENU, true);
  ASSERT_TRUE(is_down(VK_MENU));
  const auto second = paster->paste("押したまま");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(target.text(), L"離した後に押したまま");
  EXPECT_FALSE(is_down(VK_MENU));
  EXPECT_FALSE(is_down(VK_CONTROL));
  send_key(VK_MENU, false);  // in case
}

}  // namespace
}  // namespace voxtari::platform::windows

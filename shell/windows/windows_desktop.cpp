// The Windows desktop: no web view here, so no pages; the program lives in
// the notification area, with the hot keys, the clipboard paster, the
// Credential Manager and the toggle command's pipe, on the message loop of
// the program's hidden window.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "platform/windows/clipboard_paster_windows.h"
#include "platform/windows/wide_text.h"
#include "shell/desktop.h"
#include "shell/update_dialog.h"
#include "shell/windows/hotkey_shortcut_service.h"
#include "shell/windows/native_pill.h"
#include "shell/windows/notification_icon.h"
#include "shell/windows/program_window.h"
#include "shell/windows/toggle_pipe_listener.h"

namespace voxtari::shell {
namespace {

class RepeatingTimer final : public Activity {
 public:
  RepeatingTimer(ProgramWindow& window, std::chrono::milliseconds interval,
                 std::function<bool()> tick)
      : window_(window), id_(window.start_timer(interval, std::move(tick))) {}
  ~RepeatingTimer() override { window_.stop_timer(id_); }
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

 private:
  ProgramWindow& window_;
  UINT_PTR id_;
};

// Where the program is asked to end: Ctrl+C or the console closing (on the
// console's own thread, handed to the main one), the session ending, and
// WM_CLOSE to the program's window (what `taskkill` without /F sends).
class EndRequests final : public Activity {
 public:
  EndRequests(ProgramWindow& window, std::function<void()> asked)
      : window_(window), asked_(std::make_shared<std::function<void()>>(std::move(asked))) {
    const auto on_main = [asked = asked_](WPARAM, LPARAM) -> std::optional<LRESULT> {
      (*asked)();
      return 0;
    };
    window_.on_message(WM_CLOSE, on_main);
    window_.on_message(WM_ENDSESSION, [asked = asked_](WPARAM ending, LPARAM) {
      if (ending) (*asked)();
      return std::optional<LRESULT>(0);
    });
    current() = {window_.poster(), asked_};
    ::SetConsoleCtrlHandler(&EndRequests::on_console, TRUE);
  }
  ~EndRequests() override {
    ::SetConsoleCtrlHandler(&EndRequests::on_console, FALSE);
    window_.on_message(WM_CLOSE, {});
    window_.on_message(WM_ENDSESSION, {});
  }
  EndRequests(const EndRequests&) = delete;
  EndRequests& operator=(const EndRequests&) = delete;

 private:
  struct Target {
    PostToMain post;
    std::shared_ptr<std::function<void()>> asked;
  };
  // The console's handler has no context of its own; one EndRequests at a
  // time is all the program makes.
  static Target& current() {
    static Target target;
    return target;
  }
  static BOOL WINAPI on_console(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
      return FALSE;
    const Target& target = current();
    if (target.post) target.post([asked = target.asked] { (*asked)(); });
    return TRUE;
  }

  ProgramWindow& window_;
  std::shared_ptr<std::function<void()>> asked_;
};

// The window engine where no page can be shown: no windows, a message loop.
class MessageLoopEngine final : public WindowEngine {
 public:
  void deliver(std::string_view, const std::string&) override {}
  bool has_window(std::string_view) const override { return false; }
  void for_each_window(const std::function<void(std::string_view)>&) const override {}
  Result<void> window_operation(std::string_view label, WindowOperation) override {
    return failure("window not found: " + std::string(label));
  }
  void set_message_handler(MessageHandler) override {}
  void set_window_event_handler(WindowEventHandler) override {}
  void set_close_to_tray(std::function<bool()>) override {}
  void set_start_hidden(bool) override {}
  Result<void> open_windows() override { return {}; }

  void run() override {
    quitting_ = false;
    MSG message;
    while (!quitting_) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got <= 0) break;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  // Called on the main thread from inside the loop's own handlers.
  void quit() override {
    quitting_ = true;
    // A tray menu left open runs a loop of its own until it is dismissed:
    // an end asked for meanwhile (Ctrl+C, the session's end) closes it.
    ::EndMenu();
    ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
  }
  bool failed() const override { return false; }

 private:
  bool quitting_ = false;
};

// For the question box, which belongs to no window.
PostToMain& main_poster() {
  static PostToMain poster;
  return poster;
}

std::string this_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return platform::windows::to_utf8(path).value_or(std::string());
}

class WindowsDesktop final : public Desktop {
 public:
  WindowsDesktop(std::unique_ptr<ProgramWindow> window, Console& console)
      : window_(std::move(window)),
        console_(console),
        paster_(platform::windows::make_windows_clipboard_paster()) {}

  std::string description() const override {
    return "Desktop session: windows (shortcut: RegisterHotKey, paste: SendInput)";
  }
  std::shared_ptr<platform::ClipboardPaster> paster() override { return paster_; }
  std::unique_ptr<platform::SecretStore> secret_store() override {
    return platform::make_system_secret_store();
  }
  bool has_tray() const override { return true; }

  Result<std::unique_ptr<WindowEngine>> create_window_engine(WindowEngineConfig,
                                                             Console&) override {
    return std::unique_ptr<WindowEngine>(std::make_unique<MessageLoopEngine>());
  }

  Result<std::unique_ptr<ShortcutService>> open_shortcut_service() override {
    VOXTARI_TRY(opened, HotkeyShortcutService::open());
    return std::unique_ptr<ShortcutService>(std::move(*opened));
  }

  Result<std::unique_ptr<Activity>> listen_for_toggle(const std::filesystem::path& channel,
                                                      std::function<Result<void>()> press,
                                                      Console& console) override {
    return listen_on_toggle_pipe(channel, std::move(press), window_->poster(), console);
  }

  Result<std::unique_ptr<Tray>> create_tray(TrayMenuActions actions) override {
    VOXTARI_TRY(made,
                NotificationIcon::create(*window_, std::move(actions), this_program(),
                                         std::getenv("VOXTARI_REPORT_TRAY") != nullptr, console_));
    return std::unique_ptr<Tray>(std::move(*made));
  }

  Result<std::unique_ptr<Pill>> create_pill(std::function<void()> on_click) override {
    VOXTARI_TRY(made, NativePill::create(std::move(on_click)));
    return std::unique_ptr<Pill>(std::move(*made));
  }

  PostToMain post_to_main() override { return window_->poster(); }

  std::unique_ptr<Activity> repeat_every(std::chrono::milliseconds interval,
                                         std::function<bool()> tick) override {
    return std::make_unique<RepeatingTimer>(*window_, interval, std::move(tick));
  }

  std::unique_ptr<Activity> on_end_request(std::function<void()> asked) override {
    return std::make_unique<EndRequests>(*window_, std::move(asked));
  }

 private:
  std::unique_ptr<ProgramWindow> window_;
  Console& console_;
  std::shared_ptr<platform::ClipboardPaster> paster_;
};

}  // namespace

void prepare_desktop() {}

Result<std::unique_ptr<Desktop>> open_desktop(Console& console) {
  VOXTARI_TRY(window, ProgramWindow::create());
  main_poster() = (*window)->poster();
  auto desktop = std::make_unique<WindowsDesktop>(std::move(*window), console);
  console.err(desktop->description());
  return std::unique_ptr<Desktop>(std::move(desktop));
}

// The system's message box, on a thread of its own so that this returns at
// once; the answer comes back through the desktop's main loop.
void ask_yes_no(const std::string& title, const std::string& text,
                std::function<void(bool yes)> answer) {
  const PostToMain post = main_poster();
  if (!post) {
    if (answer) answer(false);
    return;
  }
  std::thread([title, text, answer = std::move(answer), post] {
    const auto wide_title = platform::windows::to_utf16(title);
    const auto wide_text = platform::windows::to_utf16(text);
    const bool yes = wide_title && wide_text &&
                     ::MessageBoxW(nullptr, wide_text->c_str(), wide_title->c_str(),
                                   MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
    post([answer, yes] {
      if (answer) answer(yes);
    });
  }).detach();
}

}  // namespace voxtari::shell

// Drives the hot-key service from standard input, one command a line, and
// reports on standard output, one line each:
//   register ACCELERATOR    -> "registered ACCELERATOR" or "refused ACCELERATOR: TEXT"
//   unregister ACCELERATOR  -> "unregistered ACCELERATOR" or "refused ACCELERATOR: TEXT"
//   ping                    -> "pong", once everything before it has been handled
//   drop                    -> "dropped": the system forgets the hot keys, as a lock may
//   recheck                 -> "rechecked", after what an unlock does
// and "pressed ACCELERATOR" whenever a handler runs, "released ACCELERATOR"
// when the release handler does, "health ACCELERATOR lost|restored|unrestorable"
// when the health handler does. It says "ready" once its
// window is up and ends when standard input closes.
//   voxtari_windows_hotkey_probe [--hidden]
// Without --hidden it shows a window titled "Voxtari hot-key test", since
// wine delivers keys only while one of its windows has the focus.
#include <windows.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "shell/windows/hotkey_shortcut_service.h"

namespace {

constexpr UINT kCommand = WM_APP;
constexpr UINT kInputClosed = WM_APP + 1;

void say(const std::string& line) {
  std::cout << line << std::endl;
}

LRESULT CALLBACK plain_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void show_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &plain_window;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VoxtariHotKeyTestWindow";
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  ::RegisterClassExW(&window_class);
  HWND window =
      ::CreateWindowExW(0, window_class.lpszClassName, L"Voxtari hot-key test", WS_OVERLAPPEDWINDOW,
                        100, 100, 400, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  ::ShowWindow(window, SW_SHOW);
  ::SetForegroundWindow(window);
}

void handle(voxtari::shell::HotkeyShortcutService& service, const std::string& command) {
  const auto blank = command.find(' ');
  const std::string verb = command.substr(0, blank);
  const std::string accelerator = blank == std::string::npos ? "" : command.substr(blank + 1);
  if (verb == "ping") {
    say("pong");
  } else if (verb == "drop") {
    service.drop_system_registrations_for_test();
    say("dropped");
  } else if (verb == "recheck") {
    service.recheck_registrations();
    say("rechecked");
  } else if (verb == "register") {
    auto done = service.register_shortcut(
        accelerator, [](const std::string& pressed) { say("pressed " + pressed); });
    say(done ? "registered " + accelerator : "refused " + accelerator + ": " + done.error());
  } else if (verb == "unregister") {
    auto done = service.unregister_shortcut(accelerator);
    say(done ? "unregistered " + accelerator : "refused " + accelerator + ": " + done.error());
  } else {
    say("unknown command: " + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool hidden = argc > 1 && std::string(argv[1]) == "--hidden";
  // The thread's message queue exists before the reader posts to it.
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  if (!hidden) show_window();

  auto service = voxtari::shell::HotkeyShortcutService::open();
  if (!service) {
    std::cerr << "cannot open the hot-key service: " << service.error() << std::endl;
    return 2;
  }

  (*service)->set_release_handler([](const std::string& released) { say("released " + released); });
  (*service)->set_health_handler([](const std::string& accelerator,
                                    voxtari::shell::ShortcutHealth health, const std::string&) {
    using voxtari::shell::ShortcutHealth;
    say("health " + accelerator + " " +
        (health == ShortcutHealth::lost       ? "lost"
         : health == ShortcutHealth::restored ? "restored"
                                              : "unrestorable"));
  });

  const DWORD main_thread = ::GetCurrentThreadId();
  std::thread reader([main_thread] {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ::PostThreadMessageW(main_thread, kCommand, 0,
                           reinterpret_cast<LPARAM>(new std::string(std::move(line))));
    }
    ::PostThreadMessageW(main_thread, kInputClosed, 0, 0);
  });
  say("ready");

  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kCommand) {
      const std::unique_ptr<std::string> command(reinterpret_cast<std::string*>(message.lParam));
      handle(**service, *command);
      continue;
    }
    if (message.hwnd == nullptr && message.message == kInputClosed) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  reader.join();
  return 0;
}

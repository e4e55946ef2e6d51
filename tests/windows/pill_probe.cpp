// Shows the native pill beside a window with a focused edit control, driven
// from standard input, one command a line, one answer each:
//   show PHASE   -> "shown" (recording, stopping, result, error or idle)
//   place        -> "pill X Y WIDTH HEIGHT visible=V topmost=T noactivate=N
//                    area LEFT TOP RIGHT BOTTOM"
//   focus        -> "focus edit" while the edit control has the keyboard,
//                   else what has it
//   text         -> "text TEXT", the edit control's text
//   ping         -> "pong"
// and "clicked" whenever the pill's click runs. It says "ready" once its
// window (titled "Voxtari pill test") is up and ends when standard input
// closes.
#include <windows.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/windows/wide_text.h"
#include "shell/windows/native_pill.h"

namespace {

constexpr UINT kCommand = WM_APP;
constexpr UINT kInputClosed = WM_APP + 1;

HWND main_window = nullptr;
HWND edit = nullptr;

void say(const std::string& line) {
  std::cout << line << std::endl;
}

LRESULT CALLBACK main_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The edit control takes the keyboard whenever its window is activated.
  if (message == WM_SETFOCUS && edit != nullptr) {
    ::SetFocus(edit);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void show_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &main_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VoxtariPillTestWindow";
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  ::RegisterClassExW(&window_class);
  main_window =
      ::CreateWindowExW(0, window_class.lpszClassName, L"Voxtari pill test", WS_OVERLAPPEDWINDOW,
                        100, 100, 400, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10,
                           10, 360, 24, main_window, nullptr, window_class.hInstance, nullptr);
  ::ShowWindow(main_window, SW_SHOW);
  ::SetForegroundWindow(main_window);
  ::SetFocus(edit);
}

std::string window_name(HWND window) {
  if (window == nullptr) return "nothing";
  wchar_t name[256] = {};
  ::GetWindowTextW(window, name, 256);
  return voxtari::platform::windows::to_utf8(name).value_or("?");
}

void handle(voxtari::shell::NativePill& pill, const std::string& command) {
  using voxtari::dictation::DictationState;
  using voxtari::dictation::Phase;
  std::istringstream words(command);
  std::string verb, argument;
  words >> verb >> argument;
  if (verb == "ping") {
    say("pong");
  } else if (verb == "show") {
    DictationState state;
    if (argument == "recording") {
      state.phase = Phase::recording;
      state.status = voxtari::dictation::kRecordingText;
      state.level = 0.3f;
    } else if (argument == "stopping") {
      state.phase = Phase::stopping;
      state.status = voxtari::dictation::kStoppingText;
    } else if (argument == "result") {
      state.phase = Phase::result;
      state.status = voxtari::dictation::kResultText;
    } else if (argument == "error") {
      state.phase = Phase::error;
      state.status = voxtari::dictation::kErrorText;
    }
    pill.show(state);
    say("shown");
  } else if (verb == "place") {
    RECT rect{};
    ::GetWindowRect(pill.window(), &rect);
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const LONG_PTR extended = ::GetWindowLongPtrW(pill.window(), GWL_EXSTYLE);
    std::ostringstream line;
    line << "pill " << rect.left << ' ' << rect.top << ' ' << rect.right - rect.left << ' '
         << rect.bottom - rect.top << " visible=" << (::IsWindowVisible(pill.window()) ? 1 : 0)
         << " topmost=" << ((extended & WS_EX_TOPMOST) ? 1 : 0)
         << " noactivate=" << ((extended & WS_EX_NOACTIVATE) ? 1 : 0) << " area " << area.left
         << ' ' << area.top << ' ' << area.right << ' ' << area.bottom;
    say(line.str());
  } else if (verb == "focus") {
    const HWND focus = ::GetFocus();
    const HWND foreground = ::GetForegroundWindow();
    if (focus == edit && foreground == main_window)
      say("focus edit");
    else
      say("focus " + window_name(focus) + ", foreground " + window_name(foreground));
  } else if (verb == "text") {
    wchar_t text[256] = {};
    ::GetWindowTextW(edit, text, 256);
    say("text " + voxtari::platform::windows::to_utf8(text).value_or("?"));
  } else {
    say("unknown command: " + command);
  }
}

}  // namespace

int main() {
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  show_window();
  auto pill = voxtari::shell::NativePill::create([] { say("clicked"); });
  if (!pill) {
    std::cerr << "cannot make the pill: " << pill.error() << std::endl;
    return 2;
  }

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
      handle(**pill, *command);
      continue;
    }
    if (message.hwnd == nullptr && message.message == kInputClosed) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  reader.join();
  return 0;
}

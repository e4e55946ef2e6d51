// The application a dictation pastes into: a window with a focused edit
// control that says on standard output what happens to it.
// Usage: voxtari_windows_dictation_target [--clipboard TEXT]
// With --clipboard, TEXT is put on the clipboard first (the user's own).
// Lines written: "ready" once the window is up; "text {content}" at every
// change of the control; "pasted {count}" at every paste it handles; and,
// for each line "clipboard" read on standard input, "clipboard {text}" (or
// "clipboard none"). A line "clear" empties the control (its edit control
// knows no Ctrl+A); a line "quit" ends it.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Both messages are posted by the thread that reads standard input and handled in frame, so the
// clipboard and the control are used on the thread that owns the window.
constexpr UINT kReportClipboard = WM_APP + 1;
constexpr UINT kClear = WM_APP + 2;
constexpr int kEditId = 1;

WNDPROC edit_procedure = nullptr;
// Still null while CreateWindowExW sends frame its first messages, so the focus handling there
// tests it.
HWND edit = nullptr;
int pastes = 0;

// The first call only measures, the second fills. Passing the length keeps a terminating NUL out
// of the result: two kana units give six bytes. Empty text returns early because the API treats a
// length of 0 as an error.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Flushed at every line, since output to a pipe is otherwise held back and a program waiting for
// "ready" would not see it.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Retries while another program holds the clipboard open.
bool open_clipboard(HWND window) {
  // 100 attempts 20 ms apart, so it gives up after about two seconds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (OpenClipboard(window)) return true;
    Sleep(20);
  }
  return false;
}

bool put_on_clipboard(HWND window, const std::wstring& text) {
  if (!open_clipboard(window)) return false;
  EmptyClipboard();
  // One unit more for the NUL: three units of text take 8 bytes.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  bool done = false;
  if (memory) {
    auto* into = static_cast<wchar_t*>(GlobalLock(memory));
    text.copy(into, text.size());
    into[text.size()] = L'\0';
    GlobalUnlock(memory);
    done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    // Once SetClipboardData succeeds the system owns the block, so it is freed here only on
    // failure.
    if (!done) GlobalFree(memory);
  }
  CloseClipboard();
  return done;
}

void report_clipboard(HWND window) {
  // A third answer besides the text and "none": the clipboard could not be opened within the
  // attempts.
  if (!open_clipboard(window)) return say("clipboard busy");
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const auto* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
  // Converted before unlocking and closing, because the memory belongs to the clipboard and the
  // pointer is no use afterwards.
  const std::string line = text ? "clipboard " + utf8(text) : "clipboard none";
  if (text) GlobalUnlock(data);
  CloseClipboard();
  say(line);
}

LRESULT CALLBACK counting_edit(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PASTE) {
    // The control pastes first and notifies its parent meanwhile, so the "text" line for a paste
    // comes before its "pasted" line. A paste that changes nothing is counted too.
    const LRESULT result = CallWindowProcW(edit_procedure, window, message, w, l);
    say("pasted " + std::to_string(++pastes));
    return result;
  }
  return CallWindowProcW(edit_procedure, window, message, w, l);
}

LRESULT CALLBACK frame(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(w) != WA_INACTIVE && edit) SetFocus(edit);
      return 0;
    case WM_SETFOCUS:
      if (edit) SetFocus(edit);
      return 0;
    case WM_COMMAND:
      if (LOWORD(w) == kEditId && HIWORD(w) == EN_CHANGE) {
        // Room for the NUL that GetWindowTextW writes; its result leaves the NUL out, so for "ab"
        // the buffer is 3 units and is cut to 2.
        std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(
            static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
        say("text " + utf8(text));
      }
      return 0;
    case kReportClipboard:
      report_clipboard(window);
      return 0;
    case kClear:
      SetWindowTextW(edit, L"");
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

int main(int argc, char** argv) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = frame;
  window_class.hInstance = module;
  window_class.lpszClassName = L"VoxtariDictationTarget";
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!RegisterClassW(&window_class)) return 2;
  HWND window =
      CreateWindowExW(0, L"VoxtariDictationTarget", L"Voxtari dictation target",
                      WS_OVERLAPPEDWINDOW, 100, 100, 600, 160, nullptr, nullptr, module, nullptr);
  if (!window) return 2;
  edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10,
                         10, 560, 30, window, reinterpret_cast<HMENU>(kEditId), module, nullptr);
  if (!edit) return 2;
  edit_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(counting_edit)));
  // Done before "ready", so whoever waits for that line finds TEXT already on the clipboard. It
  // needs the window to open the clipboard with.
  if (argc > 2 && std::string(argv[1]) == "--clipboard" && !put_on_clipboard(window, wide(argv[2])))
    return 2;
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(edit);
  say("ready");
  // Reading blocks, so it has a thread of its own while the main one serves messages. End of input
  // closes the window just as "quit" does: WM_CLOSE destroys it, and WM_DESTROY ends the loop
  // below.
  std::thread([window] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // With a '\r' left at its end, "quit\r" would match no command.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "clipboard") PostMessageW(window, kReportClipboard, 0, 0);
      if (line == "clear") PostMessageW(window, kClear, 0, 0);
      if (line == "quit") break;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
  }).detach();
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

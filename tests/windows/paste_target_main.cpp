// A window with a focused edit control, the target of the paste tests.
// Usage: voxtari_windows_paste_target [DELAY_MS]
// With DELAY_MS the edit control handles each paste that many milliseconds
// late, as a busy application would. The message kCountPastes answers how
// many pastes the control has handled.
#include <windows.h>

#include <cstdlib>

namespace {

constexpr UINT kCountPastes = WM_APP + 1;

WNDPROC edit_procedure = nullptr;
HWND edit = nullptr;
DWORD paste_delay_ms = 0;
LRESULT pastes = 0;

LRESULT CALLBACK slow_edit(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PASTE) {
    Sleep(paste_delay_ms);
    ++pastes;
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
    case kCountPastes:
      return pastes;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) paste_delay_ms = static_cast<DWORD>(std::atoi(argv[1]));
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = frame;
  window_class.hInstance = module;
  window_class.lpszClassName = L"VoxtariPasteTarget";
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!RegisterClassW(&window_class)) return 2;
  HWND window =
      CreateWindowExW(0, L"VoxtariPasteTarget", L"Voxtari paste target", WS_OVERLAPPEDWINDOW, 100,
                      100, 600, 160, nullptr, nullptr, module, nullptr);
  if (!window) return 2;
  edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10,
                         10, 560, 30, window, nullptr, module, nullptr);
  if (!edit) return 2;
  edit_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(slow_edit)));
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(edit);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

#include "platform/windows/win32_clipboard.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform::windows {
namespace {

// Waits between the attempts to open, in milliseconds: the first a mere
// yield, then growing, about 220 ms in all. A reader holds the clipboard for
// a few milliseconds; a program that keeps it longer is taken for stuck.
constexpr std::array<DWORD, 10> kOpenRetryWaits = {0, 1, 2, 5, 10, 20, 20, 40, 40, 80};

}  // namespace

OpenedClipboard::~OpenedClipboard() {
  if (!open_) return;
  // Closing while impersonating the anonymous token lets programs of a lower
  // integrity level (app containers, sandboxed processes) read what was put
  // on the clipboard; the impersonation ends with the close.
  const bool impersonating = ImpersonateAnonymousToken(GetCurrentThread()) != 0;
  CloseClipboard();
  if (impersonating) RevertToSelf();
}

Result<OpenedClipboard> open_clipboard(HWND owner) {
  for (size_t attempt = 0;; ++attempt) {
    if (OpenClipboard(owner)) return OpenedClipboard();
    const DWORD code = GetLastError();
    if (attempt == kOpenRetryWaits.size()) return windows_error("cannot open the clipboard", code);
    Sleep(kOpenRetryWaits[attempt]);
  }
}

std::optional<std::string> read_open_clipboard_text(const OpenedClipboard&) {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::nullopt;
  const SIZE_T bytes = GlobalSize(data);
  const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
  if (units == nullptr) return std::nullopt;
  std::wstring_view text(units, bytes / sizeof(wchar_t));
  text = text.substr(0, text.find(L'\0'));
  auto utf8 = to_utf8(text);
  GlobalUnlock(data);
  if (!utf8) return std::nullopt;
  return std::move(*utf8);
}

Result<HGLOBAL> unicode_text_block(const std::wstring& text) {
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (block == nullptr)
    return windows_error("cannot allocate the clipboard's text", GetLastError());
  void* memory = GlobalLock(block);
  if (memory == nullptr) {
    const DWORD code = GetLastError();
    GlobalFree(block);
    return windows_error("cannot allocate the clipboard's text", code);
  }
  std::memcpy(memory, text.c_str(), bytes);
  GlobalUnlock(block);
  return block;
}

Result<void> set_open_clipboard_text(const OpenedClipboard&, const std::string& text) {
  auto wide = to_utf16(text);
  if (!wide) return failure("cannot put the text on the clipboard: " + wide.error());
  auto block = unicode_text_block(*wide);
  if (!block) return failure(block.error());
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, *block) == nullptr) {
    const DWORD code = GetLastError();
    GlobalFree(*block);
    return windows_error("cannot put the text on the clipboard", code);
  }
  return {};
}

}  // namespace voxtari::platform::windows

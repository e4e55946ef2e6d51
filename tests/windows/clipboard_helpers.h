#pragma once
// The clipboard as other programs see it, through plain Win32 calls, apart
// from the code under test.

#include <windows.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace voxtari::test {

// Opens the clipboard, trying for a while: wine's clipboard manager opens it
// too when it mirrors a change to the X server.
inline bool open_clipboard_patiently() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!OpenClipboard(nullptr)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The clipboard's CF_UNICODETEXT as stored, up to its first NUL, or nothing.
inline std::optional<std::wstring> clipboard_wide_text() {
  if (!open_clipboard_patiently()) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = std::wstring(units, wcsnlen(units, GlobalSize(data) / sizeof(wchar_t)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// Empties the clipboard and, unless `text` is nothing, puts it on as
// CF_UNICODETEXT: exactly these units, with a NUL after them.
inline bool set_clipboard_wide_text(const std::optional<std::wstring>& text) {
  if (!open_clipboard_patiently()) return false;
  EmptyClipboard();
  bool ok = true;
  if (text) {
    const size_t bytes = (text->size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    ok = block != nullptr;
    if (ok) {
      std::memcpy(GlobalLock(block), text->data(), text->size() * sizeof(wchar_t));
      GlobalUnlock(block);
      ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
      if (!ok) GlobalFree(block);
    }
  }
  CloseClipboard();
  return ok;
}

// Empties the clipboard and puts each format on it with exactly its bytes.
inline bool set_clipboard_formats(const std::vector<std::pair<UINT, std::string>>& formats) {
  if (!open_clipboard_patiently()) return false;
  EmptyClipboard();
  bool ok = true;
  for (const auto& [format, bytes] : formats) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (block == nullptr) {
      ok = false;
      continue;
    }
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    if (SetClipboardData(format, block) == nullptr) {
      GlobalFree(block);
      ok = false;
    }
  }
  CloseClipboard();
  return ok;
}

// The bytes of `format` on the clipboard, or nothing when it is not there.
inline std::optional<std::string> clipboard_bytes(UINT format) {
  if (!open_clipboard_patiently()) return std::nullopt;
  std::optional<std::string> bytes;
  if (HANDLE data = GetClipboardData(format)) {
    if (const auto* memory = static_cast<const char*>(GlobalLock(data))) {
      bytes = std::string(memory, GlobalSize(data));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return bytes;
}

// Keeps the clipboard open on a thread of its own, as another program that
// is slow to close it would, until release() or the end. It opens it for a
// window of its own: wine lets a second thread open a clipboard that was
// opened without one.
class ClipboardHolder {
 public:
  ClipboardHolder() {
    thread_ = std::thread([this] {
      HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (window && !(opened_ = OpenClipboard(window) != 0) &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      SetEvent(open_);
      WaitForSingleObject(release_, INFINITE);
      if (opened_) CloseClipboard();
      if (window) DestroyWindow(window);
    });
    WaitForSingleObject(open_, INFINITE);
  }
  ~ClipboardHolder() {
    release();
    thread_.join();
    CloseHandle(open_);
    CloseHandle(release_);
  }
  bool holding() const { return opened_; }
  void release() { SetEvent(release_); }

 private:
  HANDLE open_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool opened_ = false;
  std::thread thread_;
};

}  // namespace voxtari::test

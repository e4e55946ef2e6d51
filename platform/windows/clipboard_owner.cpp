#include "platform/windows/clipboard_owner.h"

#include <system_error>

#include "core/thread_name.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_clipboard.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform::windows {
namespace {

constexpr wchar_t kWindowClass[] = L"VoxtariClipboardOwner";
// Sent by other threads to the owner thread.
constexpr UINT kOfferMessage = WM_APP + 1;
constexpr UINT kCloseMessage = WM_APP + 2;
constexpr UINT kPutMessage = WM_APP + 3;
constexpr UINT kPutFormatsMessage = WM_APP + 4;

// A format whose presence asks clipboard monitors and histories to leave the
// content alone, and whose DWORD value 0 keeps it out of the clipboard
// history and the cloud clipboard: a pasted text is on the clipboard for a
// moment only, and a monitor that reads it first would spoil the signal that
// the target application has read it.
void mark_as_passing() {
  const struct {
    const wchar_t* name;
    DWORD value;
  } marks[] = {
      {L"ExcludeClipboardContentFromMonitorProcessing", 0},
      {L"CanIncludeInClipboardHistory", 0},
      {L"CanUploadToCloudClipboard", 0},
  };
  for (const auto& mark : marks) {
    const UINT format = RegisterClipboardFormatW(mark.name);
    if (format == 0) continue;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
    if (block == nullptr) continue;
    if (void* memory = GlobalLock(block)) {
      *static_cast<DWORD*>(memory) = mark.value;
      GlobalUnlock(block);
      if (SetClipboardData(format, block) != nullptr) continue;
    }
    GlobalFree(block);
  }
}

}  // namespace

struct ClipboardOwner::OfferRequest {
  const std::wstring& text;
  Result<uint64_t> number;
};

struct ClipboardOwner::PutRequest {
  const std::string& text;
  Result<void> outcome;
};

struct ClipboardOwner::PutFormatsRequest {
  const std::vector<ClipboardFormat>& formats;
  Result<void> outcome;
};

Result<std::unique_ptr<ClipboardOwner>> ClipboardOwner::start() {
  std::unique_ptr<ClipboardOwner> self(new ClipboardOwner());
  std::promise<Result<HWND>> ready;
  auto window = ready.get_future();
  try {
    self->thread_ = std::thread([raw = self.get(), &ready] { raw->run(ready); });
  } catch (const std::system_error& error) {
    return failure(std::string("cannot start the clipboard owner thread: ") + error.what());
  }
  auto made = window.get();
  if (!made) {
    self->thread_.join();
    return failure(made.error());
  }
  return self;
}

ClipboardOwner::~ClipboardOwner() {
  if (window_ != nullptr) SendMessageW(window_, kCloseMessage, 0, 0);
  if (thread_.joinable()) thread_.join();
}

// Thread safety: the owner thread.
void ClipboardOwner::run(std::promise<Result<HWND>>& ready) {
  name_this_thread("clipboard owner");
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    ready.set_value(windows_error("cannot register the clipboard owner window", GetLastError()));
    return;
  }
  // A message-only window: never shown, never enumerated, but it can own
  // the clipboard and be asked for the text.
  HWND window =
      CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
  if (window == nullptr) {
    ready.set_value(windows_error("cannot create the clipboard owner window", GetLastError()));
    return;
  }
  window_ = window;
  ready.set_value(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Thread safety: the owner thread (the system calls it there).
LRESULT CALLBACK ClipboardOwner::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<ClipboardOwner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, w, l);
  switch (message) {
    case kOfferMessage:
      self->take_offer(*reinterpret_cast<OfferRequest*>(l));
      return 0;
    case kPutMessage:
      self->take_put(*reinterpret_cast<PutRequest*>(l));
      return 0;
    case kPutFormatsMessage:
      self->take_put_formats(*reinterpret_cast<PutFormatsRequest*>(l));
      return 0;
    case kCloseMessage:
      self->close_window();
      return 0;
    case WM_RENDERFORMAT:
      // The reader has the clipboard open and waits in GetClipboardData.
      if (w == CF_UNICODETEXT) self->render(true);
      return 0;
    case WM_RENDERALLFORMATS:
      // The window goes while the text was never read: leave it for good.
      if (OpenClipboard(window)) {
        if (GetClipboardOwner() == window) self->render(false);
        CloseClipboard();
      }
      return 0;
    case WM_DESTROYCLIPBOARD: {
      std::lock_guard lock(self->mutex_);
      self->waiting_.reset();
      if (!self->current_read_) self->current_gone_ = true;
      self->changed_.notify_all();
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

// Thread safety: the owner thread.
void ClipboardOwner::take_offer(OfferRequest& request) {
  auto opened = open_clipboard(window_);
  if (!opened) {
    request.number = failure(opened.error());
    return;
  }
  // Emptying makes this window the owner; the previous offer, if it was
  // ours, is marked replaced by the WM_DESTROYCLIPBOARD this sends.
  EmptyClipboard();
  {
    std::lock_guard lock(mutex_);
    waiting_ = request.text;
    ++current_;
    current_read_ = false;
    current_gone_ = false;
    request.number = current_;
  }
  SetClipboardData(CF_UNICODETEXT, nullptr);
  // SetClipboardData answers no handle for a promise either way; whether the
  // format is announced tells.
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    const DWORD code = GetLastError();
    std::lock_guard lock(mutex_);
    waiting_.reset();
    current_gone_ = true;
    request.number = windows_error("cannot put the text on the clipboard", code);
    return;
  }
  mark_as_passing();
}

// Thread safety: the owner thread.
void ClipboardOwner::take_put(PutRequest& request) {
  auto opened = open_clipboard(window_);
  if (!opened) {
    request.outcome = failure(opened.error());
    return;
  }
  request.outcome = set_open_clipboard_text(*opened, request.text);
}

// Thread safety: the owner thread.
void ClipboardOwner::take_put_formats(PutFormatsRequest& request) {
  auto opened = open_clipboard(window_);
  if (!opened) {
    request.outcome = failure(opened.error());
    return;
  }
  request.outcome = set_open_clipboard_formats(*opened, request.formats);
}

// Thread safety: the owner thread, with the clipboard open.
void ClipboardOwner::render(bool read) {
  std::lock_guard lock(mutex_);
  if (waiting_) {
    if (auto block = unicode_text_block(*waiting_)) {
      if (SetClipboardData(CF_UNICODETEXT, *block) == nullptr) GlobalFree(*block);
    }
    waiting_.reset();
  }
  if (read) {
    current_read_ = true;
    changed_.notify_all();
  }
}

// Thread safety: the owner thread.
void ClipboardOwner::close_window() {
  // Rendered before the window goes, rather than relying on the system to
  // ask while the window is being destroyed.
  if (GetClipboardOwner() == window_ && OpenClipboard(window_)) {
    if (GetClipboardOwner() == window_) render(false);
    CloseClipboard();
  }
  DestroyWindow(window_);
}

OfferState ClipboardOwner::state_locked(uint64_t number) const {
  if (number != current_) return OfferState::replaced;
  if (current_read_) return OfferState::read;
  return current_gone_ ? OfferState::replaced : OfferState::waiting;
}

Result<uint64_t> ClipboardOwner::offer(const std::string& text) {
  auto wide = to_utf16(text);
  if (!wide) return failure("cannot put the text on the clipboard: " + wide.error());
  OfferRequest request{*wide, failure("the clipboard owner window is gone")};
  SendMessageW(window_, kOfferMessage, 0, reinterpret_cast<LPARAM>(&request));
  return request.number;
}

Result<void> ClipboardOwner::put(const std::string& text) {
  PutRequest request{text, failure("the clipboard owner window is gone")};
  SendMessageW(window_, kPutMessage, 0, reinterpret_cast<LPARAM>(&request));
  return request.outcome;
}

Result<void> ClipboardOwner::put_formats(const std::vector<ClipboardFormat>& formats) {
  PutFormatsRequest request{formats, failure("the clipboard owner window is gone")};
  SendMessageW(window_, kPutFormatsMessage, 0, reinterpret_cast<LPARAM>(&request));
  return request.outcome;
}

OfferState ClipboardOwner::state(uint64_t number) const {
  std::lock_guard lock(mutex_);
  return state_locked(number);
}

OfferState ClipboardOwner::wait(uint64_t number,
                                std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return state_locked(number) != OfferState::waiting; });
  return state_locked(number);
}

}  // namespace voxtari::platform::windows

// Pasting on Windows: the clipboard's Unicode text and a SendInput Ctrl+V, or
// the keys the user chose or the foreground window needs.
#include "platform/windows/clipboard_paster_windows.h"

#include <chrono>
#include <thread>

#include "platform/windows/clipboard_owner.h"
#include "platform/windows/paste_keystrokes.h"
#include "platform/windows/win32_clipboard.h"

namespace voxtari::platform {
namespace windows {
namespace {

using namespace std::chrono_literals;

// Applications read the clipboard when they handle the keystroke, which can
// be well after it was sent. The clipboard may change again once the target
// has fetched the text after the keystroke, but not before 50 ms and not
// after 1 s (for targets that never ask).
constexpr auto kSettle = 100ms;
constexpr auto kEarliestChange = 50ms;
constexpr auto kLatestChange = 1s;
// The keystroke waits for modifiers the user is holding to come up; one held
// longer than this is taken for stuck.
constexpr auto kKeysHeldLimit = 1s;

// A window whose class cannot be read gets the keys of an ordinary one.
PasteKeys keys_for_foreground_window(PasteKeysChoice choice) {
  if (choice != PasteKeysChoice::automatic) return resolve_paste_keys(choice, std::nullopt);
  const auto name = foreground_window_class();
  if (!name) return resolve_paste_keys(choice, std::nullopt);
  return resolve_paste_keys(choice, WindowClass{"", *name});
}

}  // namespace

WindowsClipboardPaster::WindowsClipboardPaster() = default;
WindowsClipboardPaster::~WindowsClipboardPaster() = default;

Result<ClipboardOwner*> WindowsClipboardPaster::owner_window() {
  std::lock_guard lock(owner_mutex_);
  if (!owner_) {
    VOXTARI_TRY(started, ClipboardOwner::start());
    owner_ = std::move(*started);
  }
  return owner_.get();
}

Result<std::optional<std::string>> WindowsClipboardPaster::read_text() {
  VOXTARI_TRY(opened, open_clipboard(nullptr));
  return read_open_clipboard_text(*opened);
}

Result<Delivery> WindowsClipboardPaster::paste(const std::string& text) {
  VOXTARI_TRY(owner, owner_window());
  VOXTARI_TRY(offered, (*owner)->offer(text));

  std::this_thread::sleep_for(kSettle);

  const bool read_early = (*owner)->state(*offered) == OfferState::read;
  const PasteKeys keys = keys_for_foreground_window(choice_.load());
  if (auto sent = send_paste_keys(keys, std::chrono::steady_clock::now() + kKeysHeldLimit); !sent)
    return failure(sent.error());
  const auto sent = std::chrono::steady_clock::now();

  std::this_thread::sleep_until(sent + kEarliestChange);
  if (read_early) {
    // The system asks only once: the target's own fetch cannot be seen.
    std::this_thread::sleep_until(sent + kLatestChange);
    last_wait_.store(PasteWait::read_before_keys);
    return Delivery::inserted;
  }
  switch ((*owner)->wait(*offered, sent + kLatestChange)) {
    case OfferState::read:
      last_wait_.store(PasteWait::read);
      break;
    case OfferState::replaced:
      last_wait_.store(PasteWait::replaced);
      break;
    case OfferState::waiting:
      last_wait_.store(PasteWait::time_limit);
      break;
  }
  return Delivery::inserted;
}

Result<void> WindowsClipboardPaster::give_back(const std::string& saved) {
  VOXTARI_TRY(owner, owner_window());
  return (*owner)->put(saved);
}

Result<SavedClipboard> WindowsClipboardPaster::save_clipboard() {
  VOXTARI_TRY(opened, open_clipboard(nullptr));
  return read_open_clipboard_whole(*opened);
}

Result<void> WindowsClipboardPaster::restore_clipboard(const SavedClipboard& saved) {
  VOXTARI_TRY(owner, owner_window());
  return (*owner)->put_formats(saved.formats);
}

Result<void> WindowsClipboardPaster::copy_text(const std::string& text) {
  return give_back(text);
}

void WindowsClipboardPaster::set_paste_keys(PasteKeysChoice choice) {
  choice_.store(choice);
}

std::shared_ptr<WindowsClipboardPaster> make_windows_clipboard_paster() {
  return std::make_shared<WindowsClipboardPaster>();
}

}  // namespace windows

std::shared_ptr<ClipboardPaster> make_clipboard_paster() {
  return windows::make_windows_clipboard_paster();
}

}  // namespace voxtari::platform

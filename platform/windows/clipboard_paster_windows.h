#pragma once
// The Windows paster with what its last paste waited for, which the tests
// look at.

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/clipboard_paster.h"

namespace voxtari::platform::windows {

class ClipboardOwner;

// How the wait after a paste's keystroke ended.
enum class PasteWait {
  none,              // no paste got as far as the keystroke yet
  read,              // the target fetched the text
  read_before_keys,  // something fetched it before the keystroke, so the
                     // target's fetch could not be seen: waited the full time
  replaced,          // another program put something else on the clipboard
  time_limit,        // nobody fetched it within the time
};

// The clipboard (its Unicode text for a paste, every format that can be
// copied when it is saved and given back) and SendInput. The texts it puts on the
// clipboard are owned by a hidden window on a thread of its own; a paste
// offers its text with delayed rendering, so that the system asks that
// window for the text when the target reads it.
class WindowsClipboardPaster final : public ClipboardPaster {
 public:
  WindowsClipboardPaster();
  ~WindowsClipboardPaster() override;

  // Thread safety of these seven: as ClipboardPaster's.
  Result<std::optional<std::string>> read_text() override;
  Result<Delivery> paste(const std::string& text) override;
  Result<void> give_back(const std::string& saved) override;
  Result<SavedClipboard> save_clipboard() override;
  Result<void> restore_clipboard(const SavedClipboard& saved) override;
  Result<void> copy_text(const std::string& text) override;
  void set_paste_keys(PasteKeysChoice choice) override;

  // Thread safety: any thread.
  PasteWait last_wait() const { return last_wait_.load(); }

 private:
  Result<ClipboardOwner*> owner_window();

  std::mutex owner_mutex_;
  std::unique_ptr<ClipboardOwner> owner_;  // started by the first step that sets
  std::atomic<PasteKeysChoice> choice_{PasteKeysChoice::automatic};
  std::atomic<PasteWait> last_wait_{PasteWait::none};
};

// Thread safety: any thread.
std::shared_ptr<WindowsClipboardPaster> make_windows_clipboard_paster();

}  // namespace voxtari::platform::windows

// Pasting on X11: the CLIPBOARD selection and an XTest Ctrl+V, or the keys
// the user chose or the focused window needs.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clipboard_paster.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_focused_window.h"
#include "platform/linux/x11_keystrokes.h"

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;

// Applications read the clipboard when they handle the keystroke, which can
// be well after it was sent. The clipboard may change again once a request
// for its text has been answered after the keystroke, but not before 50 ms
// and not after 1 s (for targets that never ask).
constexpr auto kSettle = 100ms;
constexpr auto kEarliestChange = 50ms;
constexpr auto kLatestChange = 1s;
// The keystroke waits for keys the user is holding (the shortcut that ended
// the dictation, say) to come up; a key held longer than this is taken for
// stuck.
constexpr auto kKeysHeldLimit = 1s;

class X11ClipboardPaster final : public ClipboardPaster {
 public:
  Result<std::optional<std::string>> read_text() override { return x11::read_clipboard_text(); }

  Result<Delivery> paste(const std::string& text) override {
    auto owner = x11::ClipboardOwner::instance();
    if (!owner) return failure(owner.error());
    if (auto offered = (*owner)->offer(text, x11::ClipboardOwner::Keep::passing); !offered)
      return failure(offered.error());

    std::this_thread::sleep_for(kSettle);

    const uint64_t seen = (*owner)->content_requests();
    const PasteKeys keys = keys_for_focused_window(choice_.load());
    if (auto sent = x11::send_paste_keys(keys, std::chrono::steady_clock::now() + kKeysHeldLimit);
        !sent)
      return failure(sent.error());
    const auto sent = std::chrono::steady_clock::now();

    std::this_thread::sleep_until(sent + kEarliestChange);
    (*owner)->wait_for_content_request(seen, sent + kLatestChange);
    return Delivery::inserted;
  }

  Result<void> give_back(const std::string& saved) override {
    auto owner = x11::ClipboardOwner::instance();
    if (!owner) return failure(owner.error());
    return (*owner)->offer(saved, x11::ClipboardOwner::Keep::user);
  }

  Result<SavedClipboard> save_clipboard() override { return x11::read_whole_clipboard(); }

  Result<void> restore_clipboard(const SavedClipboard& saved) override {
    auto owner = x11::ClipboardOwner::instance();
    if (!owner) return failure(owner.error());
    return (*owner)->offer_formats(saved.formats);
  }

  bool hand_over_clipboard(std::chrono::steady_clock::time_point deadline) override {
    auto owner = x11::ClipboardOwner::instance();
    return owner && (*owner)->hand_over(deadline);
  }

  Result<void> copy_text(const std::string& text) override { return give_back(text); }

  void set_paste_keys(PasteKeysChoice choice) override { choice_.store(choice); }

 private:
  // A window whose class cannot be read gets the keys of an ordinary one:
  // the paste goes on rather than failing over a question of keys.
  static PasteKeys keys_for_focused_window(PasteKeysChoice choice) {
    if (choice != PasteKeysChoice::automatic) return resolve_paste_keys(choice, std::nullopt);
    auto names = x11::focused_window_class();
    if (!names || !*names) return resolve_paste_keys(choice, std::nullopt);
    return resolve_paste_keys(choice, WindowClass{(*names)->instance, (*names)->class_name});
  }

  std::atomic<PasteKeysChoice> choice_{PasteKeysChoice::automatic};
};

}  // namespace

std::shared_ptr<ClipboardPaster> make_clipboard_paster() {
  return std::make_shared<X11ClipboardPaster>();
}

}  // namespace voxtari::platform

// Pasting where only the desktop portal may type (GNOME, KDE), and leaving
// the text on the clipboard where nothing may.
#include <atomic>
#include <chrono>
#include <span>
#include <thread>

#include "platform/linux/portal_keyboard.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_paste.h"

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;

// As on X11: the clipboard settles before the keystroke, and the text stays
// on it until the application has fetched it, but at least 50 ms and at most
// 1 s after the keystroke. A clipboard that cannot tell when the text was
// fetched keeps it for the shortest time.
constexpr auto kSettle = 100ms;
constexpr auto kEarliestChange = 50ms;
constexpr auto kLatestChange = 1s;

// The portal tells no window's class, so the automatic choice is the
// ordinary Ctrl+V here.
std::span<const portal::KeysymEvent> keysyms_for(PasteKeysChoice choice) {
  static constexpr portal::KeysymEvent kControlV[] = {
      {portal::kControlL, true},
      {portal::kLowerV, true},
      {portal::kLowerV, false},
      {portal::kControlL, false},
  };
  static constexpr portal::KeysymEvent kControlShiftV[] = {
      {portal::kControlL, true}, {portal::kShiftL, true},  {portal::kLowerV, true},
      {portal::kLowerV, false},  {portal::kShiftL, false}, {portal::kControlL, false},
  };
  static constexpr portal::KeysymEvent kShiftInsert[] = {
      {portal::kShiftL, true},
      {portal::kInsert, true},
      {portal::kInsert, false},
      {portal::kShiftL, false},
  };
  switch (resolve_paste_keys(choice, std::nullopt)) {
    case PasteKeys::control_v:
      break;
    case PasteKeys::control_shift_v:
      return kControlShiftV;
    case PasteKeys::shift_insert:
      return kShiftInsert;
  }
  return kControlV;
}

std::unique_ptr<wayland::TextClipboard> make_clipboard(bool data_control) {
  return data_control ? wayland::make_data_control_clipboard() : wayland::make_toolkit_clipboard();
}

class PortalPaster final : public ClipboardPaster {
 public:
  explicit PortalPaster(bool data_control) : clipboard_(make_clipboard(data_control)) {}

  Result<std::optional<std::string>> read_text() override {
    // Once nothing will type, the clipboard is not given back either.
    if (portal::keyboard_refused()) return std::optional<std::string>();
    return clipboard_->read();
  }

  Result<Delivery> paste(const std::string& text) override {
    auto offered = clipboard_->try_offer(text);
    if (!offered) return failure(offered.error());
    // While another application has the keyboard the desktop may keep the
    // clipboard from us, and a Ctrl+V would then paste whatever the user had
    // copied: the text waits for the user instead, as where nothing may
    // type, and is put on the clipboard once Voxtari's window has the
    // keyboard.
    if (*offered == wayland::Offer::refused) return Delivery::on_clipboard;
    if (portal::keyboard_refused()) return Delivery::on_clipboard;
    std::this_thread::sleep_for(kSettle);

    const auto keys = keysyms_for(choice_.load());
    if (auto sent = portal::send_keysyms(keys.data(), keys.size()); !sent) {
      // A refusal leaves the text where the user can still paste it.
      if (portal::keyboard_refused()) return Delivery::on_clipboard;
      return failure(sent.error());
    }
    const auto sent_at = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(sent_at + kEarliestChange);
    clipboard_->wait_for_request(sent_at + kLatestChange);
    return Delivery::inserted;
  }

  Result<void> give_back(const std::string& saved) override { return clipboard_->offer(saved); }

  Result<void> copy_text(const std::string& text) override { return clipboard_->offer(text); }

  void set_paste_keys(PasteKeysChoice choice) override { choice_.store(choice); }

 private:
  std::unique_ptr<wayland::TextClipboard> clipboard_;
  std::atomic<PasteKeysChoice> choice_{PasteKeysChoice::automatic};
};

class ClipboardOnlyPaster final : public ClipboardPaster {
 public:
  explicit ClipboardOnlyPaster(bool data_control) : clipboard_(make_clipboard(data_control)) {}

  Result<std::optional<std::string>> read_text() override { return std::optional<std::string>(); }

  Result<Delivery> paste(const std::string& text) override {
    // A refused text is put on the clipboard once Voxtari's window has the
    // keyboard.
    if (auto offered = clipboard_->try_offer(text); !offered) return failure(offered.error());
    return Delivery::on_clipboard;
  }

  Result<void> give_back(const std::string&) override { return {}; }

  Result<void> copy_text(const std::string& text) override { return clipboard_->offer(text); }

 private:
  std::unique_ptr<wayland::TextClipboard> clipboard_;
};

}  // namespace

bool remote_desktop_portal_available(std::chrono::milliseconds limit) {
  return portal::portal_has_remote_desktop(static_cast<int>(limit.count()));
}

std::shared_ptr<ClipboardPaster> make_portal_paster(bool data_control) {
  return std::make_shared<PortalPaster>(data_control);
}

std::shared_ptr<ClipboardPaster> make_clipboard_only_paster(bool data_control) {
  return std::make_shared<ClipboardOnlyPaster>(data_control);
}

}  // namespace voxtari::platform

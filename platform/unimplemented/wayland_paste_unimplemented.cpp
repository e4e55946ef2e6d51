// Systems without Wayland: no compositor to ask and no portal on a session
// bus; the pasters made for them fail every step with a text that says so.
#include "platform/wayland_paste.h"

namespace voxtari::platform {

namespace {

constexpr const char* kUnavailable = "Pasting on Wayland is not available on this system";

class UnavailablePaster final : public ClipboardPaster {
 public:
  Result<std::optional<std::string>> read_text() override { return failure(kUnavailable); }
  Result<Delivery> paste(const std::string&) override { return failure(kUnavailable); }
  Result<void> give_back(const std::string&) override { return failure(kUnavailable); }
};

}  // namespace

Result<WaylandOffers> probe_wayland_compositor() {
  return failure(kUnavailable);
}

bool remote_desktop_portal_available(std::chrono::milliseconds) {
  return false;
}

std::shared_ptr<ClipboardPaster> make_virtual_keyboard_paster() {
  return std::make_shared<UnavailablePaster>();
}

std::shared_ptr<ClipboardPaster> make_portal_paster(bool) {
  return std::make_shared<UnavailablePaster>();
}

std::shared_ptr<ClipboardPaster> make_clipboard_only_paster(bool) {
  return std::make_shared<UnavailablePaster>();
}

}  // namespace voxtari::platform

// Typing on wlroots compositors through wtype, which makes a keymap for the
// text's own characters and types them on a virtual keyboard. The text then
// needs neither the clipboard nor the focused application's keyboard layout,
// and it bypasses the input method. (Its Ctrl+V did not reach applications
// under sway 1.7, which rules out the clipboard route there.)
#include <chrono>
#include <string>

#include "core/utf8_text.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_tool.h"
#include "platform/wayland_paste.h"

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;

// A fresh virtual keyboard's keymap reaches the focused client just after
// its first key, which is then lost, unless typing waits a moment.
constexpr const char* kLeadInMs = "50";
// Typing takes far less; this only ends a compositor that stopped answering.
constexpr auto kBaseLimit = 10s;
constexpr auto kLimitPerByte = 2ms;

// Carriage returns become line breaks, which are typed as Return; other
// control characters have no key and are left out.
std::string typeable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::string valid = to_valid_utf8(text);
  for (size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) {
      if (c != 0x7F) out += c;
    }
  }
  return out;
}

class VirtualKeyboardPaster final : public ClipboardPaster {
 public:
  Result<std::optional<std::string>> read_text() override { return std::optional<std::string>(); }

  Result<Delivery> paste(const std::string& text) override {
    const std::string keys = typeable(text);
    if (keys.empty()) return Delivery::inserted;
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        kBaseLimit + kLimitPerByte * static_cast<int64_t>(keys.size()));
    // wtype reads its input in the locale's encoding, which the tool runner
    // makes UTF-8.
    auto run = wayland::run_tool({"wtype", "-s", kLeadInMs, "-"}, keys, limit);
    if (!run) return failure(run.error());
    if (run->status != 0) return failure(wayland::describe_failure("wtype", *run));
    return Delivery::inserted;
  }

  Result<void> give_back(const std::string&) override { return {}; }

  // Typing needs no clipboard, but a copy does: wlroots compositors, which
  // offer the virtual keyboard, offer data control too.
  Result<void> copy_text(const std::string& text) override {
    if (!clipboard_) clipboard_ = wayland::make_data_control_clipboard();
    return clipboard_->offer(text);
  }

 private:
  std::unique_ptr<wayland::TextClipboard> clipboard_;
};

}  // namespace

std::shared_ptr<ClipboardPaster> make_virtual_keyboard_paster() {
  return std::make_shared<VirtualKeyboardPaster>();
}

}  // namespace voxtari::platform

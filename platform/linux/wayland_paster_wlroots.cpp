// Typing on wlroots compositors on a virtual keyboard with a keymap made for
// the text's own characters. The text then needs neither the clipboard nor
// the focused application's keyboard layout, and it bypasses the input
// method. (A virtual keyboard's Ctrl+V did not reach applications under
// sway 1.7, which rules out the clipboard route there.)
#include <chrono>
#include <string>

#include "core/utf8_text.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_paste.h"
#include "platform/linux/wayland_virtual_keyboard.h"

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;

// Typing takes far less; this only ends a compositor that stopped answering.
constexpr auto kBaseLimit = 10s;
constexpr auto kLimitPerByte = 2ms;

bool is_line_break(char32_t c) {
  return (c >= U'\n' && c <= U'\r') || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

// A control character reaches the focused application as a key: a line
// break as Return, which runs a command in a terminal, a tab as Tab, an
// escape as Escape. Typing is not pasting, so no terminal's paste
// protection stands in between, and the text comes from a service we do
// not control. So the text is typed as characters only: every run of line
// breaks inside it becomes one space (at its start or end, nothing), a tab
// a space, and the other control characters (C0, DEL, C1) are left out.
std::string typeable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool pending_break = false;
  for_each_code_point(text, [&](char32_t c) {
    if (is_line_break(c)) {
      pending_break = !out.empty();
      return;
    }
    if (c == U'\t') c = U' ';
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
    if (pending_break) out += ' ';
    pending_break = false;
    append_utf8(out, c);
  });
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
    if (auto typed = wayland::type_text(keys, limit); !typed) return failure(typed.error());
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

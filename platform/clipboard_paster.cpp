/*
 * Fallback steps for desktops that keep only text: saving wraps the result of read_text() as one
 * format, restoring unwraps it for give_back(), and the remaining steps refuse or do nothing.
 */
#include "platform/clipboard_paster.h"

namespace voxtari::platform {

namespace {

constexpr const char* kUtf8Target = "UTF8_STRING";

}  // namespace

SavedClipboard SavedClipboard::of_text(std::optional<std::string> text) {
  SavedClipboard saved;
  // A present but empty string still adds an entry, so empty() is then false.
  if (text) saved.formats.push_back({kUtf8Target, kUtf8Target, 8, std::move(*text)});
  return saved;
}

std::optional<std::string> SavedClipboard::text() const {
  for (const auto& format : formats)
    if (format.target == kUtf8Target && format.type == kUtf8Target) return format.data;
  return std::nullopt;
}

Result<SavedClipboard> ClipboardPaster::save_clipboard() {
  auto text = read_text();
  // Only a failed read is an error; a clipboard without text saves as empty.
  if (!text) return failure(text.error());
  return SavedClipboard::of_text(std::move(*text));
}

Result<void> ClipboardPaster::restore_clipboard(const SavedClipboard& saved) {
  auto text = saved.text();
  // With no UTF-8 text saved, this succeeds without touching the clipboard.
  if (!text) return {};
  return give_back(*text);
}

bool ClipboardPaster::hand_over_clipboard(std::chrono::steady_clock::time_point) {
  return false;
}

Result<void> ClipboardPaster::copy_text(const std::string&) {
  return failure("the clipboard cannot be set on this desktop");
}

void ClipboardPaster::set_paste_keys(PasteKeysChoice) {}

}  // namespace voxtari::platform

#include "app/paste_notices.h"

#include <nlohmann/json.hpp>

namespace voxtari::app {

void PasteNotices::attach(shell::PostToMain post_to_main, shell::EmitEvent emit) {
  std::lock_guard lock(mutex_);
  post_to_main_ = std::move(post_to_main);
  emit_ = std::move(emit);
}

void PasteNotices::left_on_clipboard(const std::string& text) {
  emit_to_main(kLeftOnClipboardEvent, "text", text);
}

void PasteNotices::clipboard_not_restored(const std::string& what) {
  emit_to_main(kClipboardNotRestoredEvent, "missing", what);
}

void PasteNotices::emit_to_main(const char* event, const std::string& key,
                                const std::string& value) {
  shell::PostToMain post;
  shell::EmitEvent emit;
  {
    std::lock_guard lock(mutex_);
    post = post_to_main_;
    emit = emit_;
  }
  if (!post || !emit) return;
  // A closure posted after the loop ended never runs, so the emitter, which
  // lives only as long as the loop, is never called late.
  post([emit, event, payload = nlohmann::json{{key, value}}] { emit(event, payload, "main"); });
}

}  // namespace voxtari::app

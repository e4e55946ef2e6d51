#pragma once
// Tells the main page what became of a paste that the page cannot see: the
// paste queue runs after stop_recording has already answered.

#include <memory>
#include <mutex>
#include <string>

#include "shell/shell_host.h"
#include "shell/window_events.h"

namespace voxtari::app {

inline constexpr const char* kLeftOnClipboardEvent = "paste-left-on-clipboard";
inline constexpr const char* kClipboardNotRestoredEvent = "paste-clipboard-not-restored";

class PasteNotices {
 public:
  // Connects to the running desktop. Until then notices are dropped.
  //
  // Thread safety: main thread, once the windows exist.
  void attach(shell::PostToMain post_to_main, shell::EmitEvent emit);

  // Emits kLeftOnClipboardEvent, as the main window's, with the text.
  //
  // Thread safety: any thread; hands the emit to the main thread.
  void left_on_clipboard(const std::string& text);

  // Emits kClipboardNotRestoredEvent, as the main window's, with what of the
  // user's clipboard did not come back.
  //
  // Thread safety: any thread; hands the emit to the main thread.
  void clipboard_not_restored(const std::string& what);

 private:
  void emit_to_main(const char* event, const std::string& key, const std::string& value);

  std::mutex mutex_;
  shell::PostToMain post_to_main_;
  shell::EmitEvent emit_;  // only called on the main thread, inside the loop
};

}  // namespace voxtari::app

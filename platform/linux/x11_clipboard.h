#pragma once
// The X11 CLIPBOARD selection as this process's paste needs it. Internal to
// the Linux platform code.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace voxtari::platform::x11 {

// The clipboard's text as UTF-8 (asked for as UTF8_STRING, else STRING), or
// nothing when the clipboard holds no text or its owner does not answer in
// time. An error only when the X display cannot be reached.
//
// Thread safety: any thread; uses a connection of its own.
Result<std::optional<std::string>> read_clipboard_text();

// Owns the CLIPBOARD selection on a connection of its own, served by a
// thread that answers other programs' requests for as long as we own it:
// UTF8_STRING, STRING, TEXT, text/plain;charset=utf-8, TARGETS and
// TIMESTAMP, large texts through INCR. One per process.
class ClipboardOwner {
 public:
  // The process's owner, started on first use (and again after its display
  // connection broke).
  //
  // Thread safety: any thread.
  static Result<std::shared_ptr<ClipboardOwner>> instance();

  virtual ~ClipboardOwner() = default;

  // Puts `text` on the clipboard (ill-formed UTF-8 replaced by U+FFFD) and
  // waits until the selection is ours.
  //
  // Thread safety: any thread; blocks for a round trip to the X server.
  virtual Result<void> offer(const std::string& text) = 0;

  // How many requests for the clipboard's text (not its target list) have
  // been answered so far.
  //
  // Thread safety: any thread.
  virtual uint64_t content_requests() const = 0;

  // Waits until content_requests() exceeds `seen` or `until` has come; true
  // when a request arrived.
  //
  // Thread safety: any thread.
  virtual bool wait_for_content_request(uint64_t seen,
                                        std::chrono::steady_clock::time_point until) const = 0;
};

}  // namespace voxtari::platform::x11

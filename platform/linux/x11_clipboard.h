#pragma once
// The X11 CLIPBOARD selection as this process's paste needs it. Internal to
// the Linux platform code.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/clipboard_paster.h"

namespace voxtari::platform::x11 {

// The clipboard's text as UTF-8 (asked for as UTF8_STRING, else STRING, and
// taken only when the owner answers with that type), or nothing when the
// clipboard holds no text or its owner does not answer in time. An error
// only when the X display cannot be reached.
//
// Thread safety: any thread; uses a connection of its own.
Result<std::optional<std::string>> read_clipboard_text();

// How much reading the whole clipboard may take.
struct ReadLimits {
  size_t total_bytes = size_t{64} << 20;       // all targets together
  std::chrono::milliseconds per_target{3000};  // one target, INCR included
  std::chrono::milliseconds answer{1000};      // the owner's first answer
  std::chrono::milliseconds whole{6000};       // every target together
};

// Every target the clipboard's owner offers (its TARGETS), each as the owner
// gave it: type, format and bytes. Targets that only make sense when asked
// (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, ...) are not kept, nor
// an answer whose type cannot be what was asked for (a text target answered
// with anything but text). A target that does not come within the limits or
// would pass the size cap is named in `left_out`. An owner without TARGETS
// is read for its text. An error only when the X display cannot be reached.
//
// Thread safety: any thread; uses a connection of its own.
Result<SavedClipboard> read_whole_clipboard(const ReadLimits& limits = {});

// Owns the CLIPBOARD selection on a connection of its own, served by a
// thread that answers other programs' requests for as long as we own it:
// the offered targets, TARGETS, TIMESTAMP and MULTIPLE, large data through INCR. One
// per process.
class ClipboardOwner {
 public:
  // The process's owner, started on first use (and again after its display
  // connection broke).
  //
  // Thread safety: any thread.
  static Result<std::shared_ptr<ClipboardOwner>> instance();

  virtual ~ClipboardOwner() = default;

  // Whether a text put on the clipboard may go into clipboard histories.
  enum class Keep {
    user,     // the user's own: like any other copy
    passing,  // on its way into an application: marked for histories to
              // skip (x-kde-passwordManagerHint "secret")
  };

  // Puts `text` on the clipboard as UTF8_STRING, STRING, TEXT and
  // text/plain;charset=utf-8 (ill-formed UTF-8 replaced by U+FFFD) and
  // waits until the selection is ours.
  //
  // Thread safety: any thread; blocks for a round trip to the X server.
  virtual Result<void> offer(const std::string& text, Keep keep) = 0;

  // Puts `formats` on the clipboard exactly as they are (see
  // read_whole_clipboard) and waits until the selection is ours.
  //
  // Thread safety: any thread; blocks for a round trip to the X server.
  virtual Result<void> offer_formats(const std::vector<ClipboardFormat>& formats) = 0;

  // When we own the clipboard and a clipboard manager runs (the owner of
  // CLIPBOARD_MANAGER), asks it to take the clipboard over (SAVE_TARGETS)
  // and serves its requests until it says it has, or until `deadline`. True
  // when it did.
  //
  // Thread safety: any thread.
  virtual bool hand_over(std::chrono::steady_clock::time_point deadline) = 0;

  // How many requests for the clipboard's content (not its target list nor
  // the history mark) have been answered so far.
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

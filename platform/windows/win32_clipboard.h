#pragma once
// The system clipboard's Unicode text through the Win32 calls. Internal to
// the Windows platform code.

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/clipboard_paster.h"

namespace voxtari::platform::windows {

// The clipboard opened by the calling thread, closed again when this goes.
//
// Thread safety: one thread; the clipboard is open for that thread only.
class OpenedClipboard {
 public:
  OpenedClipboard(OpenedClipboard&& other) noexcept : open_(other.open_) { other.open_ = false; }
  OpenedClipboard& operator=(OpenedClipboard&&) = delete;
  ~OpenedClipboard();

 private:
  friend Result<OpenedClipboard> open_clipboard(HWND owner);
  OpenedClipboard() = default;
  bool open_ = true;
};

// Opens the clipboard for the calling thread; with `owner`, that window
// becomes the clipboard's owner when it is emptied. Another program may hold
// the clipboard open for a moment (clipboard monitors read every change), so
// a few attempts are made over about a fifth of a second before the error
// "cannot open the clipboard: {system text}".
//
// Thread safety: any thread; blocks for the attempts.
Result<OpenedClipboard> open_clipboard(HWND owner);

// The clipboard's Unicode text up to its first NUL, or nothing when it holds
// none or the text cannot be read as UTF-16.
//
// Thread safety: the thread that has the clipboard open.
std::optional<std::string> read_open_clipboard_text(const OpenedClipboard&);

// A movable global block with `text` as NUL-terminated UTF-16, as
// SetClipboardData takes it; the caller frees it unless the clipboard took it.
//
// Thread safety: any thread.
Result<HGLOBAL> unicode_text_block(const std::wstring& text);

// Empties the clipboard and puts `text` on it.
//
// Thread safety: the thread that has the clipboard open.
Result<void> set_open_clipboard_text(const OpenedClipboard&, const std::string& text);

// Every format on the clipboard that can be copied, in the clipboard's
// order, as bytes: those held in global memory as they are, an enhanced
// metafile as its bits. Formats that are GDI handles the system makes from
// another format (a bitmap from its DIB, a palette, an old-style metafile
// from the enhanced one) are left to it. Others whose data is a handle of a
// kind nobody can copy (owner-drawn, private and GDI-object ranges), and
// those that would take the total past `total_bytes`, are named in
// `left_out`.
//
// Thread safety: the thread that has the clipboard open.
SavedClipboard read_open_clipboard_whole(const OpenedClipboard&,
                                         size_t total_bytes = size_t{64} << 20);

// Empties the clipboard and puts `formats` (as read_open_clipboard_whole
// gives them) on it in their order.
//
// Thread safety: the thread that has the clipboard open.
Result<void> set_open_clipboard_formats(const OpenedClipboard&,
                                        const std::vector<ClipboardFormat>& formats);

}  // namespace voxtari::platform::windows

#pragma once
// Pasting on Wayland desktops, where other clients' keyboards and clipboard
// are out of reach of ordinary clients. Which of these serves is decided
// once at start-up from what the compositor and the session bus offer.

#include <chrono>
#include <memory>

#include "core/result.h"
#include "platform/clipboard_paster.h"

namespace voxtari::platform {

// The protocols of the compositor named by WAYLAND_DISPLAY that pasting can
// use.
struct WaylandOffers {
  bool virtual_keyboard = false;  // another client may type (wlroots compositors)
  bool data_control = false;      // the clipboard is reachable without focus (wlroots, KDE)
};

// Asks the compositor on a connection of its own. An error when it cannot
// be reached.
//
// Thread safety: any thread; blocks for a round trip.
Result<WaylandOffers> probe_wayland_compositor();

// Whether the session bus has a desktop portal with a RemoteDesktop
// interface, waiting at most `limit` for the answer.
//
// Thread safety: any thread; blocks.
bool remote_desktop_portal_available(std::chrono::milliseconds limit);

// Types the text itself through the virtual-keyboard protocol with a keymap
// made for its characters; the clipboard is never touched, so there is
// nothing to save or give back. Only characters are typed, never a key
// such as Return, Tab or Escape: a run of line breaks inside the text is
// typed as one space, a tab as a space, other control characters not at all.
//
// Thread safety: any thread.
std::shared_ptr<ClipboardPaster> make_virtual_keyboard_paster();

// The clipboard (through data control when the compositor has it, else
// through this program's own toolkit clipboard, which needs the main loop
// running) and Ctrl+V through the RemoteDesktop portal's keyboard. The
// portal asks the user once, at the first paste; when it is refused or
// fails to start, this and every later text is left on the clipboard.
//
// Thread safety: any thread but the main loop's.
std::shared_ptr<ClipboardPaster> make_portal_paster(bool data_control);

// Puts every text on the clipboard and leaves it there
// (Delivery::on_clipboard), for desktops where nothing can type.
//
// Thread safety: any thread but the main loop's.
std::shared_ptr<ClipboardPaster> make_clipboard_only_paster(bool data_control);

}  // namespace voxtari::platform

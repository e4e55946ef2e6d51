#pragma once
// Which services a Linux session gets: the kind of display the toolkit
// connected to decides which global-shortcut service and which way of
// pasting the rest of the program talks to.

#include <memory>
#include <string>

#include "platform/clipboard_paster.h"
#include "platform/linux/wayland_paste.h"

namespace voxtari::shell {

// The kind of display the toolkit connected to.
enum class DisplayProtocol { x11, wayland, other };

// The services that make the page's shortcut system-wide.
enum class ShortcutBackend {
  x11,     // key grabs on the X server
  portal,  // the desktop portal's GlobalShortcuts, on the session bus
  none,    // nothing: registrations are refused and the toggle command stands in
};

// How a transcription reaches the focused application.
enum class PasteBackend {
  xtest,             // the X CLIPBOARD selection and an XTest Ctrl+V
  virtual_keyboard,  // the text typed on a virtual keyboard (wlroots)
  portal,            // the clipboard and the RemoteDesktop portal's Ctrl+V
  clipboard_only,    // nothing can type: the text is left on the clipboard
  none,              // not even a clipboard on this desktop
};

struct DesktopSession {
  DisplayProtocol display;
  ShortcutBackend shortcut;
  PasteBackend paste;
  bool data_control = false;  // the Wayland clipboard is reachable without focus
};

// What the choice is made from.
struct SessionFacts {
  DisplayProtocol display;          // what the toolkit connected to
  bool x_display_named = false;     // DISPLAY names an X server (XWayland, on Wayland)
  bool shortcut_portal = false;     // the session bus offers the portal's global shortcuts
  platform::WaylandOffers wayland;  // what the Wayland compositor offers
  bool remote_desktop_portal = false;
};

// Asks the Wayland compositor and the session bus what the paste needs;
// nothing is asked on other displays. The shortcut portal is the shell's to
// ask (`shortcut_portal` stays false here).
//
// Thread safety: any thread; blocks for a few round trips.
SessionFacts probe_session_facts(DisplayProtocol display, bool x_display_named);

// X11 gets the X11 services. A Wayland session gets the portal's global
// shortcuts where it offers them (elsewhere the toggle command stands in);
// it types through a virtual keyboard where the compositor has one, else
// pastes through the desktop portal where there is one, else leaves the text
// on the clipboard. XWayland is not used for pasting: it reaches X11 windows
// only, and a native application would silently get nothing.
//
// Thread safety: pure.
DesktopSession choose_desktop_session(const SessionFacts& facts);

// The start-up line that says what was chosen, e.g. "Desktop session: x11
// (shortcut: x11, paste: xtest)".
//
// Thread safety: pure.
std::string describe_desktop_session(const DesktopSession& session);

// The paster for the session; for `none`, one whose every step fails with a
// text that says so.
//
// Thread safety: any thread.
std::shared_ptr<platform::ClipboardPaster> make_paster(const DesktopSession& session);

}  // namespace voxtari::shell

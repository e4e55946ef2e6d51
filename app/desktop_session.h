#pragma once
// The one place where the program picks its desktop services: the kind of
// display the toolkit connected to decides which global-shortcut service and
// which way of pasting the rest of the program talks to.

#include <memory>
#include <string>

#include "platform/clipboard_paster.h"
#include "shell/desktop_shell.h"

namespace voxtari::app {

// How a transcription reaches the focused application.
enum class PasteBackend {
  xtest,  // the X CLIPBOARD selection and an XTest Ctrl+V
  none,   // nothing can paste on this desktop
};

struct DesktopSession {
  shell::DisplayProtocol display;
  shell::ShortcutBackend shortcut;
  PasteBackend paste;
};

// What the choice is made from.
struct SessionFacts {
  shell::DisplayProtocol display;  // what the toolkit connected to
  bool x_display_named = false;    // DISPLAY names an X server (XWayland, on Wayland)
  bool shortcut_portal = false;    // the session bus offers the portal's global shortcuts
};

// X11 gets the X11 services. A Wayland session gets the portal's global
// shortcuts where it offers them (elsewhere the toggle command stands in),
// and pastes through XWayland when there is one, which reaches X11 windows
// only.
//
// Thread safety: pure.
DesktopSession choose_desktop_session(const SessionFacts& facts);

// The start-up line that says what was chosen, e.g. "Desktop session: x11
// (shortcut: x11, paste: xtest)".
//
// Thread safety: pure.
std::string describe_desktop_session(const DesktopSession& session);

// The paster for `backend`; for `none`, one whose every step fails with a
// text that says so.
//
// Thread safety: any thread.
std::shared_ptr<platform::ClipboardPaster> make_paster(PasteBackend backend);

}  // namespace voxtari::app

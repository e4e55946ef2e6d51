/*
 * Turns what a Linux session offers into the shortcut and paste services the program will use.
 * Facts are gathered first by blocking probes, a pure function then picks one backend of each kind
 * from them, and the resulting session value feeds both the start-up line and the construction of
 * the paster. Keeping the probes apart from the choice lets the choice be worked out from any set
 * of facts without a display or a bus.
 */
#include "shell/linux/desktop_session.h"

#include <chrono>

namespace voxtari::shell {
namespace {

// A portal that takes longer to answer at start-up is taken for absent.
constexpr std::chrono::milliseconds kPortalProbeLimit{3000};

constexpr const char* kNoPaste = "nothing can paste into other applications on this desktop";

// Stands in where there is no clipboard, so callers get an ordinary failure with a readable text
// instead of having to check for a null paster.
class NoPaster final : public platform::ClipboardPaster {
 public:
  Result<std::optional<std::string>> read_text() override { return failure(kNoPaste); }
  Result<platform::Delivery> paste(const std::string&) override { return failure(kNoPaste); }
  Result<void> give_back(const std::string&) override { return failure(kNoPaste); }
  Result<void> copy_text(const std::string&) override { return failure(kNoPaste); }
};

const char* display_name(DisplayProtocol display) {
  switch (display) {
    case DisplayProtocol::x11:
      return "x11";
    case DisplayProtocol::wayland:
      return "wayland";
    case DisplayProtocol::other:
      break;
  }
  return "other";
}

}  // namespace

SessionFacts probe_session_facts(DisplayProtocol display, bool x_display_named) {
  // Filled by position: the first false is `shortcut_portal`, the last `remote_desktop_portal`.
  // Reordering the struct's fields would change what these values mean.
  SessionFacts facts{display, x_display_named, false, {}, false};
  if (display != DisplayProtocol::wayland) return facts;
  // When the probe yields nothing, the offers keep their initial values from above.
  if (auto offers = platform::probe_wayland_compositor()) facts.wayland = *offers;
  // Only asked for when it would be used: the bus may start the portal.
  if (!facts.wayland.virtual_keyboard)
    facts.remote_desktop_portal = platform::remote_desktop_portal_available(kPortalProbeLimit);
  // The caller must set `shortcut_portal` before choosing, or a Wayland session ends up with
  // ShortcutBackend::none.
  return facts;
}

DesktopSession choose_desktop_session(const SessionFacts& facts) {
  switch (facts.display) {
    case DisplayProtocol::x11:
      return {facts.display, ShortcutBackend::x11, PasteBackend::xtest, false};
    case DisplayProtocol::wayland: {
      // The order is the preference: with no virtual keyboard but a RemoteDesktop portal, this
      // gives `portal`; with neither, `clipboard_only`. The shortcut is decided independently
      // below.
      const PasteBackend paste = facts.wayland.virtual_keyboard ? PasteBackend::virtual_keyboard
                                 : facts.remote_desktop_portal  ? PasteBackend::portal
                                                                : PasteBackend::clipboard_only;
      return {facts.display,
              facts.shortcut_portal ? ShortcutBackend::portal : ShortcutBackend::none, paste,
              facts.wayland.data_control};
    }
    case DisplayProtocol::other:
      break;
  }
  return {facts.display, ShortcutBackend::none, PasteBackend::none, false};
}

std::string describe_desktop_session(const DesktopSession& session) {
  std::string shortcut;
  switch (session.shortcut) {
    case ShortcutBackend::x11:
      shortcut = "x11";
      break;
    case ShortcutBackend::portal:
      shortcut = "portal";
      break;
    case ShortcutBackend::none:
      shortcut = "none — bind voxtari --toggle";
      break;
  }
  const char* paste = "none";
  switch (session.paste) {
    case PasteBackend::xtest:
      paste = "xtest";
      break;
    case PasteBackend::virtual_keyboard:
      paste = "virtual keyboard";
      break;
    case PasteBackend::portal:
      paste = "portal";
      break;
    case PasteBackend::clipboard_only:
      paste = "clipboard only";
      break;
    case PasteBackend::none:
      break;
  }
  // A Wayland session with a virtual keyboard but no shortcut portal reads "Desktop session:
  // wayland (shortcut: none — bind voxtari --toggle, paste: virtual keyboard)".
  return std::string("Desktop session: ") + display_name(session.display) +
         " (shortcut: " + shortcut + ", paste: " + paste + ")";
}

std::shared_ptr<platform::ClipboardPaster> make_paster(const DesktopSession& session) {
  switch (session.paste) {
    case PasteBackend::xtest:
      return platform::make_clipboard_paster();
    case PasteBackend::virtual_keyboard:
      return platform::make_virtual_keyboard_paster();
    case PasteBackend::portal:
      return platform::make_portal_paster(session.data_control);
    case PasteBackend::clipboard_only:
      return platform::make_clipboard_only_paster(session.data_control);
    case PasteBackend::none:
      break;
  }
  return std::make_shared<NoPaster>();
}

}  // namespace voxtari::shell

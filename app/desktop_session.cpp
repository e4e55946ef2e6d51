/*
 * Turns facts about the display into a choice of shortcut and paste backends, kept as plain values
 * with no service started. choose_desktop_session makes the choice, describe_desktop_session puts
 * it into words, and make_paster builds the object for its paste half. The switches have no
 * default case, so a compiler that checks enum switches can point out a newly added value.
 */
#include "app/desktop_session.h"

namespace voxtari::app {
namespace {

using shell::DisplayProtocol;
using shell::ShortcutBackend;

constexpr const char* kNoPaste = "nothing can paste into other applications on this desktop";

// Stands in where nothing can paste, so callers hold a real object instead of testing for null.
// read_text fails too, because an empty optional would count as a successful read.
class NoPaster final : public platform::ClipboardPaster {
 public:
  Result<std::optional<std::string>> read_text() override { return failure(kNoPaste); }
  Result<void> paste(const std::string&) override { return failure(kNoPaste); }
  Result<void> give_back(const std::string&) override { return failure(kNoPaste); }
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

DesktopSession choose_desktop_session(const SessionFacts& facts) {
  switch (facts.display) {
    case DisplayProtocol::x11:
      return {facts.display, ShortcutBackend::x11, PasteBackend::xtest};
    // The two halves are chosen independently. Without the portal but with DISPLAY naming a
    // server, the result is {wayland, none, xtest}: pasting has a backend while the shortcut has
    // none.
    case DisplayProtocol::wayland:
      return {facts.display,
              facts.shortcut_portal ? ShortcutBackend::portal : ShortcutBackend::none,
              facts.x_display_named ? PasteBackend::xtest : PasteBackend::none};
    case DisplayProtocol::other:
      break;
  }
  return {facts.display, ShortcutBackend::none, PasteBackend::none};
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
  std::string paste;
  switch (session.paste) {
    case PasteBackend::xtest:
      paste = session.display == DisplayProtocol::x11 ? "xtest"
                                                      : "xtest through XWayland, X11 windows only";
      break;
    case PasteBackend::none:
      paste = "none";
      break;
  }
  return std::string("Desktop session: ") + display_name(session.display) +
         " (shortcut: " + shortcut + ", paste: " + paste + ")";
}

std::shared_ptr<platform::ClipboardPaster> make_paster(PasteBackend backend) {
  switch (backend) {
    case PasteBackend::xtest:
      return platform::make_clipboard_paster();
    case PasteBackend::none:
      break;
  }
  return std::make_shared<NoPaster>();
}

}  // namespace voxtari::app

// Which desktop services a Linux session gets, as its start-up line says.
#include "shell/linux/desktop_session.h"

#include <gtest/gtest.h>

namespace {

using namespace voxtari;
using shell::DisplayProtocol;

TEST(DesktopSession, TheDisplayDecidesTheServicesAndTheLineSaysWhich) {
  struct Case {
    shell::SessionFacts facts;
    const char* line;
  };
  const platform::WaylandOffers wlroots{true, true}, kde{false, true}, gnome{false, false};
  const Case cases[] = {
      {{DisplayProtocol::x11, true, false, {}, false},
       "Desktop session: x11 (shortcut: x11, paste: xtest)"},
      // GDK_BACKEND=x11 under a Wayland compositor is an X11 session too,
      // whatever portal the session bus has.
      {{DisplayProtocol::x11, false, true, {}, true},
       "Desktop session: x11 (shortcut: x11, paste: xtest)"},
      // A virtual keyboard wins over the portal; XWayland is never used.
      {{DisplayProtocol::wayland, true, false, wlroots, true},
       "Desktop session: wayland (shortcut: none — bind voxtari --toggle, paste: virtual "
       "keyboard)"},
      {{DisplayProtocol::wayland, false, true, kde, true},
       "Desktop session: wayland (shortcut: portal, paste: portal)"},
      {{DisplayProtocol::wayland, true, false, gnome, false},
       "Desktop session: wayland (shortcut: none — bind voxtari --toggle, paste: clipboard "
       "only)"},
      {{DisplayProtocol::other, true, true, {}, false},
       "Desktop session: other (shortcut: none — bind voxtari --toggle, paste: none)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::describe_desktop_session(shell::choose_desktop_session(c.facts)), c.line);
  // The clipboard route follows the compositor.
  EXPECT_TRUE(shell::choose_desktop_session({DisplayProtocol::wayland, false, false, kde, true})
                  .data_control);
  EXPECT_FALSE(shell::choose_desktop_session({DisplayProtocol::wayland, false, false, gnome, true})
                   .data_control);
}

}  // namespace

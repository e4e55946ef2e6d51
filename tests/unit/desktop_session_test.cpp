// The start-up choices of the composition root: what the arguments ask for,
// and which desktop services a session gets, as its start-up line says.
#include "app/desktop_session.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace {

using namespace voxtari;
using app::Invocation;
using shell::DisplayProtocol;

TEST(CommandLine, NoneOrExactlyOneKnownOption) {
  struct Case {
    std::vector<std::string_view> arguments;
    Result<Invocation> expected;
  };
  const Case cases[] = {
      {{}, Invocation::run},
      {{"--toggle"}, Invocation::toggle},
      {{"--hidden"}, Invocation::hidden},
      {{"--help"}, Invocation::help},
      {{"-h"}, Invocation::help},
      {{"--version"}, Invocation::version},
      {{"--Toggle"}, failure("unknown option: --Toggle")},
      {{"toggle"}, failure("unknown option: toggle")},
      {{""}, failure("unknown option: ")},
      {{"--toggle", "--toggle"}, failure("too many arguments: --toggle after --toggle")},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (auto a : c.arguments) joined += std::string(a) + " ";
    EXPECT_EQ(app::parse_command_line(c.arguments), c.expected) << joined;
  }
}

TEST(DesktopSession, TheDisplayDecidesTheServicesAndTheLineSaysWhich) {
  struct Case {
    app::SessionFacts facts;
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
    EXPECT_EQ(app::describe_desktop_session(app::choose_desktop_session(c.facts)), c.line);
  // The clipboard route follows the compositor.
  EXPECT_TRUE(app::choose_desktop_session({DisplayProtocol::wayland, false, false, kde, true})
                  .data_control);
  EXPECT_FALSE(app::choose_desktop_session({DisplayProtocol::wayland, false, false, gnome, true})
                   .data_control);
}

}  // namespace

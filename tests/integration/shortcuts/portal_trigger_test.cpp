/*
 * Checks how parsed accelerators turn into portal trigger strings: first whole strings against
 * fixed pairs, then the name of each key in a range against xkbcommon.
 */
#include "shell/linux/portal_trigger.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <string>
#include <vector>

namespace voxtari::shell {
namespace {

TEST(PortalTrigger, ModifiersInTheirOrderThenTheKeysymName) {
  // The second row types Super, Shift, Alt, Control and expects CTRL, ALT, SHIFT, LOGO: the output
  // order is fixed, whatever order was typed.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"CommandOrControl+Space", "CTRL+space"},
      {"Super+Shift+Alt+CommandOrControl+K", "CTRL+ALT+SHIFT+LOGO+k"},
      {"Shift+F2", "SHIFT+F2"},
      {"Alt+F35", "ALT+F35"},
      {"CommandOrControl+1", "CTRL+1"},
      {"CommandOrControl+`", "CTRL+grave"},
      {"CommandOrControl+'", "CTRL+apostrophe"},
      {"CommandOrControl+ENTER", "CTRL+Return"},
      {"CommandOrControl+PAGEUP", "CTRL+Page_Up"},
      {"CommandOrControl+CONVERT", "CTRL+Henkan_Mode"},
      {"Escape", "Escape"},
  };
  for (const auto& [accelerator, trigger] : cases) {
    const auto parsed = parse_accelerator(accelerator);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << accelerator;
    EXPECT_EQ(portal_trigger(*parsed), trigger) << accelerator;
  }
}

// Desktops resolve the key part with xkbcommon: every name must be one it
// knows, in its exact spelling.
TEST(PortalTrigger, EveryKeyNameIsAnXkbKeysym) {
  for (int k = static_cast<int>(Key::A); k <= static_cast<int>(Key::LaunchMail); ++k) {
    const Key key = static_cast<Key>(k);
    // With no modifiers set, the trigger is the bare key name, so it can go to xkbcommon whole.
    const auto trigger = portal_trigger(Accelerator{.key = key});
    if (key == Key::FnLock) {
      EXPECT_FALSE(trigger);
      continue;
    }
    ASSERT_TRUE(trigger) << "key " << k;
    // Without flags the lookup is case-sensitive, so a name in the wrong case fails too.
    EXPECT_NE(xkb_keysym_from_name(trigger->c_str(), XKB_KEYSYM_NO_FLAGS), XKB_KEY_NoSymbol)
        << *trigger;
  }
  // Letters are the unshifted keysyms.
  EXPECT_EQ(xkb_keysym_from_name(portal_trigger(Accelerator{.key = Key::Q})->c_str(),
                                 XKB_KEYSYM_NO_FLAGS),
            XKB_KEY_q);
}

}  // namespace
}  // namespace voxtari::shell

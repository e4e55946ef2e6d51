#include "shell/linux/x11_global_shortcuts.h"

// clang-format off
// Google Test first: Xlib's macros (None, Bool) break its headers.
#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace voxtari::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRefused = "Unable to register accelerator with `RegisterHotKey`.";

// Runs the default main context until `done` holds or `limit` has passed.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void run_loop_for(std::chrono::milliseconds span) {
  run_loop_until([] { return false; }, span);
}

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

// Another X client: presses keys through XTest and grabs keys of its own.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  bool ok() const { return display_ != nullptr; }

  void key(KeySym keysym, bool down) { key_code(XKeysymToKeycode(display_.get(), keysym), down); }
  void key_code(KeyCode code, bool down) {
    XTestFakeKeyEvent(display_.get(), code, down, CurrentTime);
    XSync(display_.get(), False);
  }
  // Ctrl with the key of this key code, as a user presses it after the
  // mapping moved a symbol there.
  void click_control_with(KeyCode code) {
    key(XK_Control_L, true);
    key_code(code, true);
    key_code(code, false);
    key(XK_Control_L, false);
  }

  // What xmodmap does: the core keyboard mapping of one key changed to
  // give `keysym` alone.
  void map_key(KeyCode code, KeySym keysym) {
    KeySym syms[] = {keysym};
    XChangeKeyboardMapping(display_.get(), code, 1, syms, 1);
    XSync(display_.get(), False);
  }
  // The first symbol of a key code, as the server maps it now.
  KeySym first_symbol(KeyCode code) {
    int count = 0;
    KeySym* syms = XGetKeyboardMapping(display_.get(), code, 1, &count);
    const KeySym first = syms && count > 0 ? syms[0] : NoSymbol;
    if (syms) XFree(syms);
    return first;
  }
  KeyCode code_of(KeySym keysym) { return XKeysymToKeycode(display_.get(), keysym); }
  void press(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) key(k, true);
  }
  void release(std::initializer_list<KeySym> keys) {
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) key(*k, false);
  }
  void toggle(KeySym lock) {
    key(lock, true);
    key(lock, false);
  }
  unsigned lock_state() {
    XkbStateRec state{};
    XkbGetState(display_.get(), XkbUseCoreKbd, &state);
    return state.locked_mods;
  }
  unsigned mask_of(KeySym keysym) { return XkbKeysymToModifiers(display_.get(), keysym); }

  // Grabs on the root window; false when the server refused.
  bool grab(KeySym keysym, unsigned modifiers) { return grab_code(code_of(keysym), modifiers); }
  void ungrab(KeySym keysym, unsigned modifiers) { ungrab_code(code_of(keysym), modifiers); }
  bool grab_code(KeyCode code, unsigned modifiers) {
    return with_errors_caught([&] {
      XGrabKey(display_.get(), code, modifiers, DefaultRootWindow(display_.get()), False,
               GrabModeAsync, GrabModeAsync);
    });
  }
  void ungrab_code(KeyCode code, unsigned modifiers) {
    XUngrabKey(display_.get(), code, modifiers, DefaultRootWindow(display_.get()));
    XSync(display_.get(), False);
  }

 private:
  static inline bool error_seen = false;
  static int note_error(Display*, XErrorEvent*) {
    error_seen = true;
    return 0;
  }
  bool with_errors_caught(const std::function<void()>& requests) {
    XSync(display_.get(), False);
    error_seen = false;
    XErrorHandler previous = XSetErrorHandler(note_error);
    requests();
    XSync(display_.get(), False);
    XSetErrorHandler(previous);
    return !error_seen;
  }

  DisplayPtr display_;
};

class X11GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
      GTEST_SKIP() << "needs the test desktop (run inside scripts/with-desktop); DISPLAY is unset";
    ASSERT_TRUE(other_.ok());
    auto opened = X11GlobalShortcuts::open();
    ASSERT_TRUE(opened) << opened.error();
    service_ = std::move(*opened);
  }
  void TearDown() override {
    if (!other_.ok()) return;
    // The shared keyboard's mapping as the test found it.
    for (const auto& [code, keysym] : remapped_) other_.map_key(code, keysym);
    other_.release({XK_Control_L, XK_Shift_L, XK_space, XK_k});
    // Leave the shared keyboard's locks as they were found.
    for (KeySym lock : {XK_Num_Lock, XK_Caps_Lock})
      if (other_.lock_state() & other_.mask_of(lock)) other_.toggle(lock);
    service_.reset();
  }

  // Registers `accelerator` with a handler that records its argument.
  void register_recording(const std::string& accelerator) {
    const auto registered = service_->register_shortcut(
        accelerator, [this](const std::string& text) { calls_.push_back(text); });
    ASSERT_TRUE(registered) << registered.error();
  }

  // One complete press of Ctrl+Space, with the main loop running until the
  // release has been handled.
  void click_control_space() {
    other_.press({XK_Control_L, XK_space});
    run_loop_for(100ms);
    other_.release({XK_Control_L, XK_space});
    run_loop_for(100ms);
  }

  // Maps `code` to `keysym` until the end of the test.
  void remap(KeyCode code, KeySym keysym) {
    if (std::none_of(remapped_.begin(), remapped_.end(),
                     [&](const auto& entry) { return entry.first == code; }))
      remapped_.emplace_back(code, other_.first_symbol(code));
    other_.map_key(code, keysym);
  }

  OtherClient other_;
  std::unique_ptr<X11GlobalShortcuts> service_;
  std::vector<std::string> calls_;
  std::vector<std::pair<KeyCode, KeySym>> remapped_;
};

TEST_F(X11GlobalShortcutsTest, EachPressCallsTheHandlerOnceWithTheAcceleratorText) {
  register_recording("CommandOrControl+Space");

  other_.press({XK_Control_L, XK_space});
  ASSERT_TRUE(run_loop_until([&] { return !calls_.empty(); })) << "the press was not seen";
  other_.release({XK_Control_L, XK_space});
  run_loop_for(200ms);
  EXPECT_EQ(calls_, std::vector<std::string>{"CommandOrControl+Space"});

  click_control_space();
  EXPECT_EQ(calls_.size(), 2u);
  // Space alone and Ctrl+Shift+Space are other combinations.
  other_.press({XK_space});
  other_.release({XK_space});
  other_.press({XK_Control_L, XK_Shift_L, XK_space});
  other_.release({XK_Control_L, XK_Shift_L, XK_space});
  run_loop_for(200ms);
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(X11GlobalShortcutsTest, EveryModifierMatchesItsKeys) {
  struct Case {
    const char* accelerator;
    std::vector<KeySym> keys;
  };
  const std::vector<Case> cases = {
      {"CommandOrControl+Alt+Shift+K", {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_k}},
      {"Super+Alt+`", {XK_Super_L, XK_Alt_R, XK_grave}},
      {"Option+F2", {XK_Alt_L, XK_F2}},
      {"Shift+/", {XK_Shift_R, XK_slash}},
  };
  for (const auto& c : cases) {
    calls_.clear();
    register_recording(c.accelerator);
    for (KeySym k : c.keys) other_.key(k, true);
    for (auto k = c.keys.rbegin(); k != c.keys.rend(); ++k) other_.key(*k, false);
    EXPECT_TRUE(run_loop_until([&] { return !calls_.empty(); })) << c.accelerator;
    EXPECT_TRUE(service_->unregister_shortcut(c.accelerator));
  }
}

TEST_F(X11GlobalShortcutsTest, HoldingTheKeysIsOnePressAndOneReleaseWhenTheKeyGoesUp) {
  std::vector<std::string> releases;
  service_->set_release_handler([&](const std::string& text) { releases.push_back(text); });
  register_recording("CommandOrControl+Space");
  other_.press({XK_Control_L, XK_space});
  // Longer than the server's auto-repeat delay, so repeats come if any do.
  run_loop_for(1500ms);
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(releases.empty()) << "auto-repeat taken for a release";

  // Ctrl goes up first, as it often does: the held key's release counts.
  other_.key(XK_Control_L, false);
  run_loop_for(200ms);
  EXPECT_TRUE(releases.empty()) << "the modifier's release is not the shortcut's";
  other_.key(XK_space, false);
  EXPECT_TRUE(run_loop_until([&] { return !releases.empty(); })) << "no release";
  run_loop_for(200ms);
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(releases, std::vector<std::string>{"CommandOrControl+Space"});

  // A key that was not pressed as the shortcut has no release of ours.
  other_.press({XK_space});
  other_.release({XK_space});
  click_control_space();
  EXPECT_EQ(releases.size(), 2u);
}

TEST_F(X11GlobalShortcutsTest, LockKeysDoNotMatter) {
  register_recording("CommandOrControl+Space");
  other_.toggle(XK_Num_Lock);
  ASSERT_NE(other_.lock_state() & other_.mask_of(XK_Num_Lock), 0u) << "Num Lock did not go on";
  click_control_space();
  EXPECT_EQ(calls_.size(), 1u);

  other_.toggle(XK_Caps_Lock);
  ASSERT_NE(other_.lock_state() & LockMask, 0u) << "Caps Lock did not go on";
  click_control_space();
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(X11GlobalShortcutsTest, UnregisterStopsTheCallsAndReleasesTheGrab) {
  register_recording("CommandOrControl+Space");
  click_control_space();
  ASSERT_EQ(calls_.size(), 1u);

  ASSERT_TRUE(service_->unregister_shortcut("CommandOrControl+Space"));
  click_control_space();
  EXPECT_EQ(calls_.size(), 1u);
  // Every lock variant was released: another client may take them all now.
  EXPECT_TRUE(other_.grab(XK_space, ControlMask | LockMask));
  EXPECT_TRUE(other_.grab(XK_space, ControlMask | other_.mask_of(XK_Num_Lock)));
  other_.ungrab(XK_space, AnyModifier);

  // Unknown texts, parseable or not, are no error.
  EXPECT_TRUE(service_->unregister_shortcut("CommandOrControl+Space"));
  EXPECT_TRUE(service_->unregister_shortcut("Ctrl+Alt+Q"));
  EXPECT_TRUE(service_->unregister_shortcut("Ctrl+"));

  // The combination can be registered again.
  register_recording("CommandOrControl+Space");
  click_control_space();
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(X11GlobalShortcutsTest, AHandlerMayUnregisterItself) {
  int calls = 0;
  ASSERT_TRUE(service_->register_shortcut("Ctrl+Space", [&](const std::string& text) {
    ++calls;
    EXPECT_TRUE(service_->unregister_shortcut(text));
  }));
  click_control_space();
  click_control_space();
  EXPECT_EQ(calls, 1);
}

TEST_F(X11GlobalShortcutsTest, ACombinationHeldByAnotherClientIsRefused) {
  const unsigned control_shift = ControlMask | ShiftMask;
  ASSERT_TRUE(other_.grab(XK_k, control_shift));
  auto refused = service_->register_shortcut("CommandOrControl+Shift+K", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRefused);
  other_.ungrab(XK_k, control_shift);

  // When only a lock variant is taken, the variants already grabbed are
  // released again: the other client can then take the plain one.
  ASSERT_TRUE(other_.grab(XK_k, control_shift | LockMask));
  refused = service_->register_shortcut("CommandOrControl+Shift+K", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRefused);
  EXPECT_TRUE(other_.grab(XK_k, control_shift));
  other_.ungrab(XK_k, AnyModifier);

  // Once the other client lets go, the combination is ours.
  register_recording("CommandOrControl+Shift+K");
  other_.press({XK_Control_L, XK_Shift_L, XK_k});
  other_.release({XK_Control_L, XK_Shift_L, XK_k});
  ASSERT_TRUE(run_loop_until([&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_, std::vector<std::string>{"CommandOrControl+Shift+K"});
}

TEST_F(X11GlobalShortcutsTest, RefusesWithTheExactTextsAndRegistersNothing) {
  struct Case {
    const char* accelerator;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"CommandOrControl+", "Unexpected empty token while parsing accelerator"},
      {"CommandOrControl+Shift+!", "Couldn't identify \"!\" as a valid `KeyCode`"},
      {"CommandOrControl+NONCONVERT", "Couldn't identify \"NONCONVERT\" as a valid `KeyCode`"},
      {"CommandOrControl+Space+K",
       "Unexpected accelerator string format: \"CommandOrControl+Space+K\""},
      // X has no symbol for it.
      {"CommandOrControl+FNLOCK", "Unable to register accelerator (unknown VKCode for this char)."},
  };
  for (const auto& c : cases) {
    const auto refused = service_->register_shortcut(c.accelerator, {});
    ASSERT_FALSE(refused) << c.accelerator;
    EXPECT_EQ(refused.error(), c.error) << c.accelerator;
  }
  // Nothing of them was grabbed.
  EXPECT_TRUE(other_.grab(XK_space, ControlMask));
  other_.ungrab(XK_space, AnyModifier);
}

TEST_F(X11GlobalShortcutsTest, TheSameCombinationTwiceIsRefused) {
  register_recording("CommandOrControl+Space");
  for (const char* again : {"CommandOrControl+Space", "Ctrl+Space", " control + SPACE "}) {
    const auto refused = service_->register_shortcut(again, {});
    ASSERT_FALSE(refused) << again;
    EXPECT_EQ(refused.error(), std::string("hotkey already registered: ") + again);
  }
  // The first registration still works, under its own text.
  click_control_space();
  EXPECT_EQ(calls_, std::vector<std::string>{"CommandOrControl+Space"});
}

}  // namespace
}  // namespace voxtari::shell

namespace voxtari::shell {
namespace {

TEST_F(X11GlobalShortcutsTest, FollowsItsKeyThroughKeyboardMappingChanges) {
  register_recording("CommandOrControl+Space");
  std::vector<std::pair<std::string, ShortcutHealth>> health;
  std::vector<std::string> details;
  service_->set_health_handler(
      [&](const std::string& accelerator, ShortcutHealth h, const std::string& detail) {
        health.emplace_back(accelerator, h);
        details.push_back(detail);
      });
  const auto told = [&](std::initializer_list<ShortcutHealth> expected) {
    std::vector<std::pair<std::string, ShortcutHealth>> want;
    for (ShortcutHealth h : expected) want.emplace_back("CommandOrControl+Space", h);
    const bool done = run_loop_until([&] { return health.size() >= want.size(); });
    run_loop_for(400ms);  // and nothing more after the burst settled
    EXPECT_TRUE(done);
    EXPECT_EQ(health, want);
    health.clear();
    return std::exchange(details, {});
  };
  const KeyCode space = other_.code_of(XK_space);
  const KeyCode grave = other_.code_of(XK_grave);
  ASSERT_NE(space, 0);
  ASSERT_NE(grave, 0);

  // Space moved to another key, in two steps as xmodmap makes them: the
  // grab follows it once, and the old key is an ordinary key again.
  remap(space, XK_a);
  remap(grave, XK_space);
  told({ShortcutHealth::lost, ShortcutHealth::restored});
  other_.click_control_with(grave);
  ASSERT_TRUE(run_loop_until([&] { return calls_.size() == 1; })) << "the moved key was not seen";
  other_.click_control_with(space);
  run_loop_for(200ms);
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(other_.grab_code(space, ControlMask)) << "the old key code is still grabbed";
  other_.ungrab_code(space, AnyModifier);

  // A change that leaves the key alone touches nothing.
  const KeyCode k = other_.code_of(XK_k);
  remap(k, XK_k);
  told({});

  // No key gives Space: it cannot be restored, until a key gives it again.
  remap(grave, XK_grave);
  EXPECT_EQ(told({ShortcutHealth::lost, ShortcutHealth::unrestorable}),
            (std::vector<std::string>{"the keyboard mapping changed under its keys",
                                      "no key of the keyboard gives its key now"}));
  remap(space, XK_space);
  told({ShortcutHealth::restored});
  click_control_space();
  EXPECT_EQ(calls_.size(), 2u);

  // Meanwhile it stayed registered: the same keys are refused as a second
  // registration, and unregistering releases them.
  EXPECT_FALSE(service_->register_shortcut("Ctrl+Space", {}));
  ASSERT_TRUE(service_->unregister_shortcut("CommandOrControl+Space"));
  EXPECT_TRUE(other_.grab(XK_space, ControlMask));
  other_.ungrab(XK_space, AnyModifier);
}

TEST_F(X11GlobalShortcutsTest, AMovedKeyHeldByAnotherClientIsUnrestorable) {
  register_recording("CommandOrControl+Space");
  std::vector<ShortcutHealth> health;
  std::vector<std::string> details;
  service_->set_health_handler([&](const std::string&, ShortcutHealth h, const std::string& d) {
    health.push_back(h);
    details.push_back(d);
  });
  const KeyCode space = other_.code_of(XK_space);
  const KeyCode grave = other_.code_of(XK_grave);
  ASSERT_TRUE(other_.grab_code(grave, ControlMask));
  remap(space, XK_a);
  remap(grave, XK_space);
  ASSERT_TRUE(run_loop_until([&] { return health.size() >= 2; }));
  EXPECT_EQ(health, (std::vector{ShortcutHealth::lost, ShortcutHealth::unrestorable}));
  EXPECT_EQ(details.at(1), "another program holds the combination now");

  // Once the other client lets go, the next mapping change takes the keys.
  other_.ungrab_code(grave, AnyModifier);
  remap(other_.code_of(XK_k), XK_k);
  ASSERT_TRUE(run_loop_until([&] { return health.size() >= 3; }));
  EXPECT_EQ(health.back(), ShortcutHealth::restored);
  other_.click_control_with(grave);
  ASSERT_TRUE(run_loop_until([&] { return calls_.size() == 1; })) << "the moved key was not seen";
}

}  // namespace
}  // namespace voxtari::shell

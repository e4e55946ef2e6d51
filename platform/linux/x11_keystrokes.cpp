#include "platform/linux/x11_keystrokes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace voxtari::platform::x11 {
namespace {

// A lost connection must not end the process: Xlib's default ends it after
// an I/O error unless the display has an exit handler that returns.
void note_lost_connection(Display*, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The key whose first level gives `keysym` in the keyboard group in use,
// else any key that gives it.
KeyCode key_for(Display* display, KeySym keysym) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    for (int code = min; code <= max; ++code) {
      if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), state.group, 0) == keysym)
        return static_cast<KeyCode>(code);
    }
  }
  return XKeysymToKeycode(display, keysym);
}

bool any_key_down(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return std::any_of(std::begin(keys), std::end(keys), [](char bits) { return bits != 0; });
}

}  // namespace

Result<void> send_paste_keys(PasteKeys keys,
                             std::chrono::steady_clock::time_point keys_released_by) {
  const std::string name = paste_keys_name(keys);
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) {
    const char* display_name = std::getenv("DISPLAY");
    return failure(
        std::string("cannot open the X display") +
        (display_name && *display_name ? std::string(" \"") + display_name + "\"" : std::string()));
  }
  std::atomic<bool> lost{false};
  XSetIOErrorExitHandler(display.get(), note_lost_connection, &lost);

  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    return failure("the X server has no XTest extension for synthetic key presses");

  std::vector<KeyCode> modifiers;
  if (keys != PasteKeys::shift_insert) {
    const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
    if (control == 0) return failure("no key gives Control_L in the keyboard map");
    modifiers.push_back(control);
  }
  if (keys != PasteKeys::control_v) {
    const KeyCode shift = XKeysymToKeycode(display.get(), XK_Shift_L);
    if (shift == 0) return failure("no key gives Shift_L in the keyboard map");
    modifiers.push_back(shift);
  }
  const bool insert = keys == PasteKeys::shift_insert;
  const KeyCode key = key_for(display.get(), insert ? XK_Insert : XK_v);
  if (key == 0)
    return failure(insert ? "no key gives Insert in the keyboard map"
                          : "no key gives \"v\" in the keyboard layout");

  // Keys the user holds would divert the keystroke: while a combination
  // grabbed as a global shortcut (ours among them) is down, the keyboard
  // belongs to the grabbing client and the paste never reaches the focused
  // window; a held Shift or Alt would turn it into another combination. The
  // server is grabbed from the last look at the keyboard until the keys are
  // queued, so that no other client's synthetic press slips in between.
  for (;;) {
    XGrabServer(display.get());
    if (!any_key_down(display.get()) || std::chrono::steady_clock::now() >= keys_released_by) break;
    XUngrabServer(display.get());
    XFlush(display.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (lost) return failure("the connection to the X display closed while sending " + name);
  }

  // All presses go out in one flush; releases are sent even when a press
  // was refused, so nothing stays held down.
  bool all_down = true;
  for (const KeyCode modifier : modifiers)
    all_down = all_down && XTestFakeKeyEvent(display.get(), modifier, True, CurrentTime);
  all_down = all_down && XTestFakeKeyEvent(display.get(), key, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), key, False, CurrentTime);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    XTestFakeKeyEvent(display.get(), *it, False, CurrentTime);
  XUngrabServer(display.get());
  XSync(display.get(), False);

  if (lost) return failure("the connection to the X display closed while sending " + name);
  if (!all_down) return failure("the X server refused the synthetic key press");
  return {};
}

}  // namespace voxtari::platform::x11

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

Result<void> send_control_v(std::chrono::steady_clock::time_point keys_released_by) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return failure(std::string("cannot open the X display") +
                   (name && *name ? std::string(" \"") + name + "\"" : std::string()));
  }
  std::atomic<bool> lost{false};
  XSetIOErrorExitHandler(display.get(), note_lost_connection, &lost);

  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    return failure("the X server has no XTest extension for synthetic key presses");
  const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
  if (control == 0) return failure("no key gives Control_L in the keyboard map");
  const KeyCode v = key_for(display.get(), XK_v);
  if (v == 0) return failure("no key gives \"v\" in the keyboard layout");

  // Keys the user holds would divert the keystroke: while a combination
  // grabbed as a global shortcut (ours among them) is down, the keyboard
  // belongs to the grabbing client and the Ctrl+V never reaches the focused
  // window; a held Shift or Alt would turn it into another combination. The
  // server is grabbed from the last look at the keyboard until the keys are
  // queued, so that no other client's synthetic press slips in between.
  for (;;) {
    XGrabServer(display.get());
    if (!any_key_down(display.get()) || std::chrono::steady_clock::now() >= keys_released_by) break;
    XUngrabServer(display.get());
    XFlush(display.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (lost) return failure("the connection to the X display closed while sending Ctrl+V");
  }

  // All four go out in one flush; releases are sent even when a press was
  // refused, so nothing stays held down.
  const bool control_down = XTestFakeKeyEvent(display.get(), control, True, CurrentTime);
  bool v_down = false;
  if (control_down) v_down = XTestFakeKeyEvent(display.get(), v, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), v, False, CurrentTime);
  XTestFakeKeyEvent(display.get(), control, False, CurrentTime);
  XUngrabServer(display.get());
  XSync(display.get(), False);

  if (lost) return failure("the connection to the X display closed while sending Ctrl+V");
  if (!control_down || !v_down) return failure("the X server refused the synthetic key press");
  return {};
}

}  // namespace voxtari::platform::x11

#include "shell/linux/x11_global_shortcuts.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdlib>
#include <utility>
#include <vector>

#include "shell/accelerator.h"

namespace voxtari::shell {
namespace {

constexpr const char* kRefusedText = "Unable to register accelerator with `RegisterHotKey`.";
constexpr const char* kNoKeyText = "Unable to register accelerator (unknown VKCode for this char).";

// XF86XK_Fn, whose header macro expands to a helper it removes again.
constexpr KeySym kFnKeysym = 0x10081000 + 0x1D0;

// The keysym that the key gives on its first level in a US layout;
// NoSymbol for keys that X names no symbol for.
KeySym keysym_for(Key key) {
  if (is_letter(key)) return XK_a + letter_index(key);
  if (is_digit(key)) return XK_0 + digit_index(key);
  if (is_function_key(key)) return XK_F1 + function_index(key);
  switch (key) {
    case Key::Backquote:
      return XK_grave;
    case Key::Minus:
      return XK_minus;
    case Key::Equal:
      return XK_equal;
    case Key::BracketLeft:
      return XK_bracketleft;
    case Key::BracketRight:
      return XK_bracketright;
    case Key::Backslash:
      return XK_backslash;
    case Key::Semicolon:
      return XK_semicolon;
    case Key::Quote:
      return XK_apostrophe;
    case Key::Comma:
      return XK_comma;
    case Key::Period:
      return XK_period;
    case Key::Slash:
      return XK_slash;
    case Key::Space:
      return XK_space;
    case Key::Tab:
      return XK_Tab;
    case Key::Enter:
      return XK_Return;
    case Key::Escape:
      return XK_Escape;
    case Key::Backspace:
      return XK_BackSpace;
    case Key::Delete:
      return XK_Delete;
    case Key::Insert:
      return XK_Insert;
    case Key::Home:
      return XK_Home;
    case Key::End:
      return XK_End;
    case Key::PageUp:
      return XK_Page_Up;
    case Key::PageDown:
      return XK_Page_Down;
    case Key::ArrowUp:
      return XK_Up;
    case Key::ArrowDown:
      return XK_Down;
    case Key::ArrowLeft:
      return XK_Left;
    case Key::ArrowRight:
      return XK_Right;
    case Key::CapsLock:
      return XK_Caps_Lock;
    case Key::NumLock:
      return XK_Num_Lock;
    case Key::ScrollLock:
      return XK_Scroll_Lock;
    case Key::PrintScreen:
      return XK_Print;
    case Key::Pause:
      return XK_Pause;
    case Key::ContextMenu:
      return XK_Menu;
    case Key::Help:
      return XK_Help;
    case Key::Convert:
      return XK_Henkan_Mode;
    case Key::Fn:
      return kFnKeysym;
    case Key::FnLock:
      return NoSymbol;  // X has no symbol for it
    case Key::MediaPlayPause:
      return XF86XK_AudioPlay;
    case Key::LaunchMail:
      return XF86XK_Mail;
    default:
      return NoSymbol;
  }
}

// The modifier bit (ShiftMask ... Mod5Mask) that holds a key giving the
// first of `keysyms` that is bound to one; 0 when none is. The first wins,
// so that e.g. a Meta key bound elsewhere does not add its bit to Alt's.
unsigned modifier_mask_of(Display* display, std::initializer_list<KeySym> keysyms) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  unsigned mask = 0;
  for (KeySym keysym : keysyms) {
    const KeyCode wanted = XKeysymToKeycode(display, keysym);
    for (int modifier = 0; wanted != 0 && mask == 0 && modifier < 8; ++modifier)
      for (int i = 0; i < map->max_keypermod; ++i)
        if (map->modifiermap[modifier * map->max_keypermod + i] == wanted) mask = 1u << modifier;
    if (mask != 0) break;
  }
  XFreeModifiermap(map);
  return mask;
}

// Catches the X errors of one display for the life of the scope. Xlib's
// error handler is process-wide: errors of other connections (other
// threads, the toolkit's own) go on to the handler that was there before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);  // earlier requests' errors are not ours
    active_.store(this);
    previous_ = XSetErrorHandler(&ErrorTrap::handle);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    active_.store(nullptr);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server's answers to every request made so far.
  bool failed() {
    XSync(display_, False);
    return failed_;
  }

 private:
  static int handle(Display* display, XErrorEvent* error) {
    ErrorTrap* trap = active_.load();
    if (trap && display == trap->display_) {
      trap->failed_ = true;
      return 0;
    }
    return trap && trap->previous_ ? trap->previous_(display, error) : 0;
  }

  static inline std::atomic<ErrorTrap*> active_{nullptr};
  Display* display_;
  XErrorHandler previous_ = nullptr;
  bool failed_ = false;
};

// A lost connection must not end the process: Xlib ends it after an I/O
// error unless the display has an exit handler that returns.
void note_lost_connection(Display*, void* lost) {
  static_cast<bool*>(lost)[0] = true;
}

struct Registration {
  std::string accelerator;
  unsigned modifiers;
  KeyCode keycode;
  X11GlobalShortcuts::Handler handler;
};

}  // namespace

struct X11GlobalShortcuts::State {
  Display* display = nullptr;
  Window root = 0;
  bool lost = false;
  GSource* source = nullptr;
  unsigned alt_mask = Mod1Mask;
  unsigned super_mask = Mod4Mask;
  // Every combination of the lock modifiers, 0 among them; a grab is made
  // for each, since X matches the modifier state exactly.
  std::vector<unsigned> lock_combinations;
  unsigned ignored_mask = LockMask;
  std::vector<Registration> registrations;
  Handler on_release;
  // Keys whose press fired and whose release has not come yet: repeated
  // presses of a held key are not new presses. The release always reaches
  // us: the press activated our grab of the keyboard, which lasts until the
  // key goes up and keeps every other client from grabbing it meanwhile.
  std::bitset<256> held;
  // The accelerator text each held key was pressed as, for its release: the
  // registration may be gone by then.
  std::array<std::string, 256> held_as;

  ~State() {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (display) XCloseDisplay(display);
  }

  void ungrab(const Registration& registration) {
    for (unsigned locks : lock_combinations)
      XUngrabKey(display, registration.keycode, registration.modifiers | locks, root);
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case KeyPress: {
        const XKeyEvent& key = event.xkey;
        if (key.keycode >= held.size()) return;
        const unsigned modifiers =
            key.state &
            (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
            ~ignored_mask;
        const auto match =
            std::find_if(registrations.begin(), registrations.end(), [&](const Registration& r) {
              return r.keycode == key.keycode && r.modifiers == modifiers;
            });
        if (match == registrations.end() || held.test(key.keycode)) return;
        held.set(key.keycode);
        held_as[key.keycode] = match->accelerator;
        // The handler may unregister (and so destroy) its own registration.
        const std::string accelerator = match->accelerator;
        const Handler handler = match->handler;
        if (handler) handler(accelerator);
        return;
      }
      case KeyRelease: {
        const XKeyEvent& key = event.xkey;
        if (key.keycode >= held.size() || !held.test(key.keycode)) return;
        if (is_auto_repeat(key)) return;
        held.reset(key.keycode);
        const std::string accelerator = std::exchange(held_as[key.keycode], {});
        // Copied: the handler may replace itself.
        const Handler handler = on_release;
        if (handler) handler(accelerator);
        return;
      }
      case MappingNotify: {
        XMappingEvent mapping = event.xmapping;
        XRefreshKeyboardMapping(&mapping);
        return;
      }
      default:
        return;
    }
  }

  // Where the server does not grant detectable auto-repeat, a held key
  // sends releases each followed by a press with the same time stamp; the
  // pair is dropped here, the press then finding its key still held.
  bool is_auto_repeat(const XKeyEvent& release) {
    if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode &&
           next.xkey.time == release.time;
  }

  void dispatch_pending() {
    // Handlers may register or unregister, which talks to the server and can
    // queue further events: they are taken in the same loop.
    while (!lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
    }
  }

  // Watches the connection on the main loop. Xlib may have read events into
  // its queue while answering a request, so the queue is checked as well as
  // the socket.
  struct Source {
    GSource base;
    State* state;
    gpointer fd_tag;
  };

  static gboolean source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    const State& self = *reinterpret_cast<Source*>(source)->state;
    return !self.lost && XEventsQueued(self.display, QueuedAlready) > 0;
  }

  static gboolean source_check(GSource* source) {
    auto* watched = reinterpret_cast<Source*>(source);
    if (g_source_query_unix_fd(source, watched->fd_tag) != 0) return TRUE;
    const State& self = *watched->state;
    return !self.lost && XEventsQueued(self.display, QueuedAlready) > 0;
  }

  static gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    State& self = *reinterpret_cast<Source*>(source)->state;
    self.dispatch_pending();
    // After a lost connection the socket stays readable (hung up) for good.
    return self.lost ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  static inline GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch,
                                             nullptr,        {},           {}};

  void watch_on_main_loop() {
    source = g_source_new(&source_funcs, sizeof(Source));
    auto* watched = reinterpret_cast<Source*>(source);
    watched->state = this;
    watched->fd_tag =
        g_source_add_unix_fd(source, ConnectionNumber(display),
                             static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_name(source, "voxtari global shortcuts");
    g_source_attach(source, g_main_context_get_thread_default());
  }
};

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  unregister_all();
}

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::open() {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(nullptr);
  if (!state->display) {
    const char* name = std::getenv("DISPLAY");
    return failure(std::string("cannot open the X display") +
                   (name && *name ? std::string(" \"") + name + "\"" : std::string()) +
                   " for global shortcuts");
  }
  Display* display = state->display;
  XSetIOErrorExitHandler(display, note_lost_connection, &state->lost);
  state->root = DefaultRootWindow(display);

  // Without it a held key arrives as release/press pairs that look like
  // separate presses.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display, True, &detectable);

  if (const unsigned alt = modifier_mask_of(display, {XK_Alt_L, XK_Alt_R, XK_Meta_L}))
    state->alt_mask = alt;
  if (const unsigned super = modifier_mask_of(display, {XK_Super_L, XK_Super_R}))
    state->super_mask = super;
  const unsigned num_lock = modifier_mask_of(display, {XK_Num_Lock});
  const unsigned scroll_lock = modifier_mask_of(display, {XK_Scroll_Lock});
  state->ignored_mask = LockMask | num_lock | scroll_lock;
  for (unsigned caps : {0u, unsigned{LockMask}})
    for (unsigned num : {0u, num_lock})
      for (unsigned scroll : {0u, scroll_lock}) {
        const unsigned locks = caps | num | scroll;
        if (std::find(state->lock_combinations.begin(), state->lock_combinations.end(), locks) ==
            state->lock_combinations.end())
          state->lock_combinations.push_back(locks);
      }

  state->watch_on_main_loop();
  XSync(display, False);
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(std::move(state)));
}

Result<void> X11GlobalShortcuts::register_shortcut(const std::string& accelerator,
                                                   Handler on_press) {
  State& s = *state_;
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return failure(parsed.error());
  if (s.lost) return failure("the connection to the X display for global shortcuts is lost");

  const KeySym keysym = keysym_for(parsed->key);
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(s.display, keysym);
  if (keycode == 0) return failure(kNoKeyText);
  const unsigned modifiers = (parsed->control ? ControlMask : 0u) |
                             (parsed->alt ? s.alt_mask : 0u) | (parsed->shift ? ShiftMask : 0u) |
                             (parsed->super ? s.super_mask : 0u);

  for (const Registration& r : s.registrations)
    if (r.accelerator == accelerator || (r.keycode == keycode && r.modifiers == modifiers))
      return failure("hotkey already registered: " + accelerator);

  Registration registration{accelerator, modifiers, keycode, std::move(on_press)};
  {
    ErrorTrap trap(s.display);
    for (unsigned locks : s.lock_combinations)
      XGrabKey(s.display, keycode, modifiers | locks, s.root, False, GrabModeAsync, GrabModeAsync);
    if (trap.failed()) {
      // Only this client's own grabs go; the other client's stay.
      s.ungrab(registration);
      return failure(kRefusedText);
    }
  }
  if (s.lost) return failure("the connection to the X display for global shortcuts is lost");
  s.registrations.push_back(std::move(registration));
  return {};
}

Result<void> X11GlobalShortcuts::unregister_shortcut(const std::string& accelerator) {
  State& s = *state_;
  const auto found =
      std::find_if(s.registrations.begin(), s.registrations.end(),
                   [&](const Registration& r) { return r.accelerator == accelerator; });
  if (found == s.registrations.end()) return {};
  if (!s.lost) {
    s.ungrab(*found);
    XSync(s.display, False);
  }
  s.registrations.erase(found);
  return {};
}

void X11GlobalShortcuts::set_release_handler(Handler on_release) {
  state_->on_release = std::move(on_release);
}

void X11GlobalShortcuts::unregister_all() {
  State& s = *state_;
  if (!s.lost) {
    for (const Registration& r : s.registrations) s.ungrab(r);
    XSync(s.display, False);
  }
  s.registrations.clear();
}

}  // namespace voxtari::shell

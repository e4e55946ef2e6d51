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

// How long a burst of mapping changes (setxkbmap sends several, xmodmap
// one per line) must have been over before the grabs are checked: a key
// that is on its way from one key code to another is not lost.
constexpr guint kMappingSettleMs = 200;

struct Registration {
  std::string accelerator;
  Accelerator parsed;
  KeySym keysym;
  // What is grabbed now; keycode 0 while no grab holds (see `working`).
  unsigned modifiers;
  KeyCode keycode;
  X11GlobalShortcuts::Handler handler;
  // False after a mapping change left the combination without a grab:
  // no key gives the key any more, or another client holds the new one.
  bool working = true;
};

}  // namespace

struct X11GlobalShortcuts::State {
  Display* display = nullptr;
  Window root = 0;
  bool lost = false;
  GSource* source = nullptr;
  GMainContext* context = nullptr;  // where `source` and the settle timer run
  int xkb_event_base = -1;          // -1 without the XKB extension
  bool mapping_changed = false;
  GSource* settle_timer = nullptr;
  HealthHandler on_health;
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
    stop_settle_timer();
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (context) g_main_context_unref(context);
    if (display) XCloseDisplay(display);
  }

  void ungrab(const Registration& registration) { ungrab(registration, lock_combinations); }
  // With the lock combinations the grab was made under.
  void ungrab(const Registration& registration, const std::vector<unsigned>& grabbed_locks) {
    if (registration.keycode == 0) return;
    for (unsigned locks : grabbed_locks)
      XUngrabKey(display, registration.keycode, registration.modifiers | locks, root);
  }

  unsigned modifiers_of(const Accelerator& parsed) const {
    return (parsed.control ? ControlMask : 0u) | (parsed.alt ? alt_mask : 0u) |
           (parsed.shift ? ShiftMask : 0u) | (parsed.super ? super_mask : 0u);
  }

  // The key code to grab for `keysym` under the current mapping: the one
  // grabbed now while it still gives the keysym (no needless re-grab when
  // several keys give it), else the first key that does; 0 when none does.
  KeyCode keycode_for(KeySym keysym, KeyCode current) const {
    if (keysym == NoSymbol) return 0;
    if (current != 0) {
      int count = 0;
      KeySym* syms = XGetKeyboardMapping(display, current, 1, &count);
      bool still = false;
      for (int i = 0; syms && i < count && !still; ++i) still = syms[i] == keysym;
      if (syms) XFree(syms);
      if (still) return current;
    }
    return XKeysymToKeycode(display, keysym);
  }

  // Grabs the combination under every lock combination; on a refusal
  // nothing of it stays grabbed.
  bool grab(const Registration& registration) {
    ErrorTrap trap(display);
    for (unsigned locks : lock_combinations)
      XGrabKey(display, registration.keycode, registration.modifiers | locks, root, False,
               GrabModeAsync, GrabModeAsync);
    if (!trap.failed()) return true;
    // Only this client's own grabs go; the other client's stay.
    ungrab(registration);
    return false;
  }

  // Reads the modifier bits and the lock combinations from the server.
  void read_modifiers() {
    if (const unsigned alt = modifier_mask_of(display, {XK_Alt_L, XK_Alt_R, XK_Meta_L}))
      alt_mask = alt;
    if (const unsigned super = modifier_mask_of(display, {XK_Super_L, XK_Super_R}))
      super_mask = super;
    const unsigned num_lock = modifier_mask_of(display, {XK_Num_Lock});
    const unsigned scroll_lock = modifier_mask_of(display, {XK_Scroll_Lock});
    ignored_mask = LockMask | num_lock | scroll_lock;
    lock_combinations.clear();
    for (unsigned caps : {0u, unsigned{LockMask}})
      for (unsigned num : {0u, num_lock})
        for (unsigned scroll : {0u, scroll_lock}) {
          const unsigned locks = caps | num | scroll;
          if (std::find(lock_combinations.begin(), lock_combinations.end(), locks) ==
              lock_combinations.end())
            lock_combinations.push_back(locks);
        }
  }

  void tell(const std::string& accelerator, ShortcutHealth health, const std::string& detail) {
    // Copied: the handler may replace itself.
    const HealthHandler handler = on_health;
    if (handler) handler(accelerator, health, detail);
  }

  // After a mapping change: each combination is grabbed again where the
  // key or the modifier bits moved, and one that had no grab is tried again.
  void check_grabs() {
    const std::vector<unsigned> old_locks = lock_combinations;
    read_modifiers();
    const bool locks_moved = old_locks != lock_combinations;
    struct Notice {
      std::string accelerator;
      ShortcutHealth health;
      std::string detail;
    };
    std::vector<Notice> notices;
    for (Registration& r : registrations) {
      const KeyCode keycode = keycode_for(r.keysym, r.working ? r.keycode : 0);
      const unsigned modifiers = modifiers_of(r.parsed);
      if (r.working && !locks_moved && keycode == r.keycode && modifiers == r.modifiers) continue;
      if (r.working) {
        ungrab(r, old_locks);
        notices.push_back(
            {r.accelerator, ShortcutHealth::lost, "the keyboard mapping changed under its keys"});
      }
      const bool was_working = r.working;
      r.keycode = keycode;
      r.modifiers = modifiers;
      r.working = keycode != 0 && grab(r);
      if (r.working) {
        notices.push_back({r.accelerator, ShortcutHealth::restored, ""});
      } else {
        if (was_working)
          notices.push_back({r.accelerator, ShortcutHealth::unrestorable,
                             keycode == 0 ? "no key of the keyboard gives its key now"
                                          : "another program holds the combination now"});
        r.keycode = 0;
      }
    }
    XSync(display, False);
    // The handlers may register or unregister: told once the list is done.
    for (const Notice& notice : notices) tell(notice.accelerator, notice.health, notice.detail);
  }

  void stop_settle_timer() {
    if (!settle_timer) return;
    g_source_destroy(settle_timer);
    g_source_unref(settle_timer);
    settle_timer = nullptr;
  }

  // (Re)starts the wait for the end of a burst of mapping changes.
  void settle_then_check() {
    stop_settle_timer();
    settle_timer = g_timeout_source_new(kMappingSettleMs);
    g_source_set_callback(
        settle_timer,
        [](gpointer data) -> gboolean {
          State& self = *static_cast<State*>(data);
          g_source_unref(self.settle_timer);
          self.settle_timer = nullptr;
          if (!self.lost) self.check_grabs();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(settle_timer, context);
  }

  void refresh_mapping(const XEvent& event) {
    if (event.type == MappingNotify) {
      XMappingEvent mapping = event.xmapping;
      XRefreshKeyboardMapping(&mapping);
      mapping_changed = true;
      return;
    }
    if (xkb_event_base < 0 || event.type != xkb_event_base) return;
    const auto& any = reinterpret_cast<const XkbAnyEvent&>(event);
    if (any.xkb_type == XkbMapNotify) {
      XkbMapNotifyEvent map = reinterpret_cast<const XkbMapNotifyEvent&>(event);
      XkbRefreshKeyboardMapping(&map);
      mapping_changed = true;
    } else if (any.xkb_type == XkbNewKeyboardNotify) {
      mapping_changed = true;
    }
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
      default:
        refresh_mapping(event);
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
    if (!lost && std::exchange(mapping_changed, false)) settle_then_check();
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
    g_source_attach(source, context);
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

  state->read_modifiers();

  // A layout switch (setxkbmap) arrives as XKB events; a core mapping
  // change (xmodmap) as MappingNotify, which every client gets.
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  int event_base = 0;
  if (XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) {
    state->xkb_event_base = event_base;
    const unsigned events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, events, events);
  }

  if (GMainContext* context = g_main_context_get_thread_default())
    state->context = g_main_context_ref(context);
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
  const KeyCode keycode = s.keycode_for(keysym, 0);
  if (keycode == 0) return failure(kNoKeyText);
  const unsigned modifiers = s.modifiers_of(*parsed);

  // A combination whose grab a mapping change took is still ours: it is
  // the same keys once they are back.
  for (const Registration& r : s.registrations)
    if (r.accelerator == accelerator ||
        (r.keysym == keysym && s.modifiers_of(r.parsed) == modifiers))
      return failure("hotkey already registered: " + accelerator);

  Registration registration{accelerator, *parsed, keysym, modifiers, keycode, std::move(on_press)};
  if (!s.grab(registration)) return failure(kRefusedText);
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

void X11GlobalShortcuts::set_health_handler(HealthHandler on_change) {
  state_->on_health = std::move(on_change);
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

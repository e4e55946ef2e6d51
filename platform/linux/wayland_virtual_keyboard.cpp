// A virtual keyboard on a connection of our own. Typing tools hand out key
// codes in the order the characters come, from 1 up, so that the first
// character of a text lands on Escape's code, the 28th on Return's, the
// 29th on Control's; an application that reads the key's position (browser
// engines do when a character has no key of its own on a US layout, and web
// terminals act on what they report) sees Escape or Return. Here a
// character only ever sits on a key of the printable block.
#include "platform/linux/wayland_virtual_keyboard.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/utf8_text.h"
#include "platform/posix/unique_fd.h"

namespace voxtari::platform::wayland {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using posix::UniqueFd;

// The virtual-keyboard protocol (version 1), from its published
// description: the manager makes a keyboard for a seat; the keyboard takes
// a keymap, then keys and modifiers.
extern const wl_interface keyboard_interface;
const wl_interface* create_types[] = {&wl_seat_interface, &keyboard_interface};
const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr};
const wl_message manager_requests[] = {
    {"create_virtual_keyboard", "on", create_types},
};
const wl_interface manager_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, manager_requests, 0, nullptr};
const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};
const wl_interface keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 4,
                                         keyboard_requests,         0, nullptr};
enum : uint32_t { kKeymap = 0, kKey = 1, kDestroy = 3 };

// The printable block of a PC keyboard (digits, the three letter rows and
// their punctuation), as evdev codes.
constexpr uint32_t kPrintableKeys[] = {
    KEY_1,     KEY_2,         KEY_3,          KEY_4,     KEY_5,     KEY_6,         KEY_7,
    KEY_8,     KEY_9,         KEY_0,          KEY_MINUS, KEY_EQUAL, KEY_Q,         KEY_W,
    KEY_E,     KEY_R,         KEY_T,          KEY_Y,     KEY_U,     KEY_I,         KEY_O,
    KEY_P,     KEY_LEFTBRACE, KEY_RIGHTBRACE, KEY_A,     KEY_S,     KEY_D,         KEY_F,
    KEY_G,     KEY_H,         KEY_J,          KEY_K,     KEY_L,     KEY_SEMICOLON, KEY_APOSTROPHE,
    KEY_GRAVE, KEY_BACKSLASH, KEY_Z,          KEY_X,     KEY_C,     KEY_V,         KEY_B,
    KEY_N,     KEY_M,         KEY_COMMA,      KEY_DOT,   KEY_SLASH,
};
constexpr size_t kKeyCount = std::size(kPrintableKeys);

// evdev codes are XKB key codes less 8.
constexpr uint32_t kXkbOffset = 8;
// A fresh virtual keyboard's keymap reaches the focused client just after
// its first key, which is then lost, unless typing waits a moment.
constexpr auto kLeadIn = 50ms;
constexpr auto kKeyHold = 2ms;

// The keysym of a character: Latin-1 ones are their own, the others are
// Unicode keysyms.
uint32_t keysym_for(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint32_t>(c);
  return 0x01000000u + static_cast<uint32_t>(c);
}

std::string keymap_for(const std::vector<char32_t>& characters) {
  std::string keymap = "xkb_keymap {\nxkb_keycodes \"voxtari\" {\nminimum = 8;\nmaximum = 255;\n";
  for (size_t i = 0; i < characters.size(); ++i)
    keymap +=
        "<K" + std::to_string(i) + "> = " + std::to_string(kPrintableKeys[i] + kXkbOffset) + ";\n";
  keymap +=
      "};\nxkb_types \"voxtari\" { include \"complete\" };\n"
      "xkb_compatibility \"voxtari\" { include \"complete\" };\n"
      "xkb_symbols \"voxtari\" {\n";
  char symbol[64];
  for (size_t i = 0; i < characters.size(); ++i) {
    std::snprintf(symbol, sizeof symbol, "key <K%zu> {[ 0x%x ]};\n", i, keysym_for(characters[i]));
    keymap += symbol;
  }
  keymap += "};\n};\n";
  return keymap;
}

struct Globals {
  wl_seat* seat = nullptr;
  wl_proxy* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (std::strcmp(interface, manager_interface.name) == 0 && !globals->manager)
    globals->manager =
        static_cast<wl_proxy*>(wl_registry_bind(registry, name, &manager_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void on_done(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener kCallbackListener = {on_done};

// One session with the compositor, each wait bounded by one deadline.
class Session {
 public:
  Session(wl_display* display, Clock::time_point deadline)
      : display_(display), deadline_(deadline) {}

  // Sends what is queued and waits until the compositor has handled it.
  // False when it did not answer in time or the connection failed.
  bool round_trip() {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &kCallbackListener, &done);
    bool ok = true;
    while (!done && ok) ok = dispatch_once();
    wl_callback_destroy(callback);
    return ok;
  }

 private:
  bool dispatch_once() {
    while (wl_display_prepare_read(display_) != 0)
      if (wl_display_dispatch_pending(display_) < 0) return false;
    while (wl_display_flush(display_) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
      }
      pollfd writable{wl_display_get_fd(display_), POLLOUT, 0};
      if (!wait(writable)) {
        wl_display_cancel_read(display_);
        return false;
      }
    }
    pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
    if (!wait(readable)) {
      wl_display_cancel_read(display_);
      return false;
    }
    if (wl_display_read_events(display_) < 0) return false;
    return wl_display_dispatch_pending(display_) >= 0;
  }

  bool wait(pollfd& p) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  wl_display* display_;
  Clock::time_point deadline_;
};

uint32_t now_ms() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

Result<UniqueFd> keymap_file(const std::string& keymap) {
  UniqueFd fd(::memfd_create("voxtari-keymap", MFD_CLOEXEC));
  if (fd.get() < 0)
    return failure(std::string("cannot make the keyboard layout: ") + std::strerror(errno));
  // The compositor reads the text with its ending NUL.
  const char* bytes = keymap.c_str();
  size_t left = keymap.size() + 1;
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0)
      return failure(std::string("cannot make the keyboard layout: ") + std::strerror(errno));
    bytes += written;
    left -= static_cast<size_t>(written);
  }
  return fd;
}

// Parts of the text, in order, each with at most kKeyCount distinct
// characters.
std::vector<std::vector<char32_t>> parts_of(const std::string& text) {
  std::vector<std::vector<char32_t>> parts(1);
  std::vector<char32_t> distinct;
  for_each_code_point(text, [&](char32_t c) {
    if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) {
      if (distinct.size() == kKeyCount) {
        parts.emplace_back();
        distinct.clear();
      }
      distinct.push_back(c);
    }
    parts.back().push_back(c);
  });
  return parts;
}

Result<void> type_parts(Session& session, wl_proxy* keyboard, const std::string& text,
                        const std::string& late) {
  bool first = true;
  for (const auto& part : parts_of(text)) {
    std::vector<char32_t> distinct;
    for (char32_t c : part)
      if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
    const std::string keymap = keymap_for(distinct);
    auto file = keymap_file(keymap);
    if (!file) return failure(file.error());
    // The request carries a copy of the descriptor.
    wl_proxy_marshal(keyboard, kKeymap, static_cast<uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1),
                     file->get(), static_cast<uint32_t>(keymap.size() + 1));
    if (!session.round_trip()) return failure(late);
    if (first) std::this_thread::sleep_for(kLeadIn);
    first = false;
    for (char32_t c : part) {
      const auto at = std::find(distinct.begin(), distinct.end(), c) - distinct.begin();
      const uint32_t key = kPrintableKeys[at];
      wl_proxy_marshal(keyboard, kKey, now_ms(), key,
                       static_cast<uint32_t>(WL_KEYBOARD_KEY_STATE_PRESSED));
      if (!session.round_trip()) return failure(late);
      std::this_thread::sleep_for(kKeyHold);
      wl_proxy_marshal(keyboard, kKey, now_ms(), key,
                       static_cast<uint32_t>(WL_KEYBOARD_KEY_STATE_RELEASED));
      if (!session.round_trip()) return failure(late);
    }
  }
  return {};
}

Result<void> type_on(wl_display* display, const Globals& globals, const std::string& text,
                     std::chrono::milliseconds limit) {
  Session session(display, Clock::now() + limit);
  const std::string late =
      "the compositor did not answer within " + std::to_string(limit.count()) + " ms";
  auto* keyboard =
      wl_proxy_marshal_constructor(globals.manager, 0, &keyboard_interface, globals.seat, nullptr);
  auto typed = type_parts(session, keyboard, text, late);
  wl_proxy_marshal(keyboard, kDestroy);
  wl_proxy_destroy(keyboard);
  const bool answered = session.round_trip();
  if (wl_display_get_error(display) != 0)
    return failure("the compositor refused the virtual keyboard");
  if (!typed) return typed;
  if (!answered) return failure(late);
  return {};
}

}  // namespace

Result<void> type_text(const std::string& text, std::chrono::milliseconds limit) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return failure("cannot connect to the Wayland compositor");
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  Result<void> outcome;
  if (!Session(display, Clock::now() + limit).round_trip())
    outcome =
        failure("the compositor did not answer within " + std::to_string(limit.count()) + " ms");
  else if (!globals.seat || !globals.manager)
    outcome = failure("the compositor offers no virtual keyboard");
  else
    outcome = type_on(display, globals, text, limit);
  if (globals.manager) wl_proxy_destroy(globals.manager);
  if (globals.seat) wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return outcome;
}

}  // namespace voxtari::platform::wayland

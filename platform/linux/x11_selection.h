#pragma once
// What the clipboard's reader and owner share over XCB: the connection, the
// atoms they use and waiting for events. Internal to the Linux platform code.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "core/utf8_text.h"

namespace voxtari::platform::x11 {

using Clock = std::chrono::steady_clock;

// The target that asks clipboard histories to leave a text out (KDE's
// Klipper and the managers that follow it), with the value that does.
inline constexpr const char* kHistoryMark = "x-kde-passwordManagerHint";
inline constexpr const char* kHistoryMarkValue = "secret";

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

inline std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

inline std::string connection_failure(int code) {
  const std::string name = display_name();
  std::string text = "cannot open the X display";
  if (!name.empty()) text += " \"" + name + "\"";
  if (code == XCB_CONN_CLOSED_EXT_NOTSUPPORTED) text += " (extension not supported)";
  return text;
}

inline xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto reply = own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Atoms {
  xcb_atom_t clipboard, targets, timestamp, utf8_string, text, incr, property, stamp, multiple,
      save_targets, delete_, insert_selection, insert_property, clipboard_manager, history_mark,
      save_property, compound_text, c_string, atom_pair;
  static Atoms load(xcb_connection_t* c) {
    // All requests first, then the replies: one round trip.
    const char* names[] = {"CLIPBOARD",
                           "TARGETS",
                           "TIMESTAMP",
                           "UTF8_STRING",
                           "TEXT",
                           "INCR",
                           "VOXTARI_SELECTION",
                           "VOXTARI_TIMESTAMP",
                           "MULTIPLE",
                           "SAVE_TARGETS",
                           "DELETE",
                           "INSERT_SELECTION",
                           "INSERT_PROPERTY",
                           "CLIPBOARD_MANAGER",
                           kHistoryMark,
                           "VOXTARI_SAVE_TARGETS",
                           "COMPOUND_TEXT",
                           "C_STRING",
                           "ATOM_PAIR"};
    constexpr size_t count = std::size(names);
    xcb_intern_atom_cookie_t cookies[count];
    for (size_t i = 0; i < count; ++i)
      cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[count];
    for (size_t i = 0; i < count; ++i) {
      auto reply = own(xcb_intern_atom_reply(c, cookies[i], nullptr));
      atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return {atoms[0],  atoms[1],  atoms[2],  atoms[3],  atoms[4],  atoms[5],  atoms[6],
            atoms[7],  atoms[8],  atoms[9],  atoms[10], atoms[11], atoms[12], atoms[13],
            atoms[14], atoms[15], atoms[16], atoms[17], atoms[18]};
  }

  // Targets that ask the owner to do something, or describe the selection
  // rather than hold its content: never saved.
  bool is_request(xcb_atom_t target) const {
    return target == targets || target == timestamp || target == multiple ||
           target == save_targets || target == delete_ || target == insert_selection ||
           target == insert_property || target == XCB_ATOM_NONE;
  }
  bool is_text_atom(xcb_atom_t atom) const {
    return atom == utf8_string || atom == XCB_ATOM_STRING || atom == text ||
           atom == compound_text || atom == c_string;
  }
};

inline std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  auto reply = own(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// STRING is Latin-1; what it cannot hold becomes '?'.
inline std::string utf8_to_latin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&](char32_t cp) { out += cp <= 0xFF ? static_cast<char>(cp) : '?'; });
  return out;
}

inline std::string latin1_to_utf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) append_utf8(out, c);
  return out;
}

inline xcb_window_t create_window(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  return window;
}

inline const xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0 && i < number; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

// Waits for the next event that `wanted` accepts, up to `limit`; other
// events are dropped (the reader's connection serves nothing else).
template <class Wanted>
Reply<xcb_generic_event_t> wait_event(xcb_connection_t* c, Clock::duration limit, Wanted&& wanted) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    while (auto* raw = xcb_poll_for_event(c)) {
      auto event = own(raw);
      if (wanted(event.get())) return event;
    }
    if (xcb_connection_has_error(c)) return own<xcb_generic_event_t>(nullptr);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return own<xcb_generic_event_t>(nullptr);
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

inline uint8_t kind(const xcb_generic_event_t* e) {
  return e->response_type & 0x7F;
}

class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, &screen_number_)) {}
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  xcb_connection_t* get() const { return c_; }
  int error() const { return xcb_connection_has_error(c_); }
  const xcb_screen_t* screen() const { return screen_of(c_, screen_number_); }

 private:
  int screen_number_ = 0;
  xcb_connection_t* c_;
};

}  // namespace voxtari::platform::x11

#pragma once
// The test desktop's X clipboard as other programs see it (xclip).

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "desktop_session.h"

namespace voxtari::test {

// What another program reads from the clipboard as UTF-8, or nothing when
// it holds no text.
inline std::optional<std::string> clipboard_text() {
  auto read = run_command({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
  if (read.status != 0) return std::nullopt;
  return read.out;
}

// Leaves the clipboard without an owner.
inline void clear_clipboard() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const char name[] = "CLIPBOARD";
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  ASSERT_NE(atom, nullptr);
  const xcb_atom_t clipboard = atom->atom;
  std::free(atom);
  xcb_window_t owner = XCB_WINDOW_NONE;
  const bool cleared = eventually([&] {
    xcb_set_selection_owner(c, XCB_WINDOW_NONE, clipboard, XCB_CURRENT_TIME);
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    owner = reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(reply);
    return owner == XCB_WINDOW_NONE && !clipboard_text();
  });
  xcb_disconnect(c);
  ASSERT_TRUE(cleared) << "the clipboard keeps an owner: window " << owner;
}

// Puts `text` on the clipboard through xclip, which serves it from the
// background until another program takes the clipboard.
inline void set_clipboard(const std::string& text) {
  // From no owner, so that the check below sees xclip's text, not an older
  // owner's.
  clear_clipboard();
  char path[] = "/tmp/voxtari-clip.XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  auto set = run_command({"xclip", "-i", "-selection", "clipboard", path});
  ::unlink(path);
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_TRUE(eventually([&] { return clipboard_text() == text; }));
}

// The clipboard's `target` as another program reads it, byte for byte, or
// nothing when the owner does not give it.
inline std::optional<std::string> clipboard_target(const std::string& target) {
  auto read = run_command({"xclip", "-o", "-selection", "clipboard", "-t", target});
  if (read.status != 0) return std::nullopt;
  return read.out;
}

// The type the clipboard's owner gives `target` in (for data small enough to
// come without INCR), or nothing when it refuses.
inline std::optional<std::string> clipboard_target_type(const std::string& target) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto intern = [&](const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  };
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t into = intern("VOXTARI_TEST_TYPE");
  xcb_convert_selection(c, window, intern("CLIPBOARD"), intern(target), into, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::optional<std::string> type;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    xcb_generic_event_t* e = xcb_poll_for_event(c);
    if (!e) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    const bool notified = (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    const bool given =
        notified && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property != XCB_ATOM_NONE;
    std::free(e);
    if (!notified) continue;
    if (given) {
      auto* reply = xcb_get_property_reply(
          c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
      if (reply) {
        auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, reply->type), nullptr);
        if (name)
          type = std::string(xcb_get_atom_name_name(name),
                             static_cast<size_t>(xcb_get_atom_name_name_length(name)));
        std::free(name);
      }
      std::free(reply);
    }
    break;
  }
  xcb_disconnect(c);
  return type;
}

// A file with `bytes`, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char path[] = "/tmp/voxtari-clip.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    path_ = path;
    EXPECT_TRUE(written);
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace voxtari::test

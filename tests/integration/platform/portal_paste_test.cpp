// Pasting through the RemoteDesktop portal, against a fake portal on the
// test desktop's private session bus and the real X clipboard, with this
// process's own toolkit clipboard as on a desktop without data control.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <tuple>

#include "desktop_session.h"
#include "pipeline/insertion_queue.h"
#include "platform/wayland_paste.h"

#ifndef VOXTARI_PORTAL_TEMPLATE
#error "VOXTARI_PORTAL_TEMPLATE must name the fake portal's template"
#endif

// The spawned process is handed this environment, so it finds the same session bus address as the
// test.
extern char** environ;

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Key = std::tuple<int32_t, uint32_t, std::string>;

// Owns one python-dbusmock process for the length of a test. The constructor returns before that
// process is on the bus, so ready() has to succeed before a paste or a query.
class FakePortal {
 public:
  // The code becomes the template's JSON parameter: 1 gives {"start": 1}. The tests use 0 where
  // keys should arrive and 1 where the keyboard is refused.
  explicit FakePortal(int start_code) {
    const std::string parameters = "{\"start\": " + std::to_string(start_code) + "}";
    std::vector<std::string> argv = {"/usr/bin/python3",      "-m", "dbusmock", "--session", "-t",
                                     VOXTARI_PORTAL_TEMPLATE, "-p", parameters};
    // These pointers borrow the strings in argv, which must stay alive and unchanged until the
    // spawn; posix_spawn finds the end of the list by the null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~FakePortal() {
    // After a failed spawn pid_ is -1, and kill(-1) would signal every process the user may
    // signal. Waiting after the signal reaps the child and keeps this fake from overlapping with a
    // later one.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() {
    return test::eventually([] { return remote_desktop_portal_available(500ms); });
  }

  // Gives every key event recorded so far, oldest first, as keysym, state and the clipboard text
  // that went with it. A failed call gives an empty list.
  std::vector<Key> keys() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Mock", "Keys", nullptr, G_VARIANT_TYPE("(a(ius))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::vector<Key> keys;
    if (reply) {
      GVariantIter* iter;
      g_variant_get(reply, "(a(ius))", &iter);
      gint32 keysym;
      guint32 state;
      const gchar* text;
      // "&s" lends a pointer into the reply's own data, so each text is copied into a std::string
      // before the reply is released.
      while (g_variant_iter_next(iter, "(iu&s)", &keysym, &state, &text))
        keys.emplace_back(keysym, state, text);
      g_variant_iter_free(iter);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return keys;
  }

  uint32_t starts() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Mock", "Starts", nullptr, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Stays 0 when the call fails.
    guint32 count = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &count);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return count;
  }

 private:
  pid_t pid_ = -1;
};

class PortalPasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VOXTARI_REQUIRE_SESSION("DISPLAY", "DBUS_SESSION_BUS_ADDRESS");
    // Unlike gtk_init, this reports a missing display instead of ending the process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  // The toolkit clipboard is served by this thread's main loop while the
  // queue works.
  void paste_and_pump(pipeline::InsertionQueue& queue, const std::string& text) {
    queue.push(text);
    const auto deadline = Clock::now() + 30s;
    // Each drain waits 5 ms at most, then pending main loop events are handled. One long drain
    // would block this thread, and with it the clipboard requests the paste depends on.
    while (!queue.drain(Clock::now() + 5ms)) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      ASSERT_LT(Clock::now(), deadline) << "the queue did not finish";
    }
  }

  std::string clipboard_now() {
    // Runs the main loop while it waits, so this process can answer its own request. No text comes
    // back as null and reads here like an empty text.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }

  test::CapturingConsole console;
};

TEST_F(PortalPasteTest, ControlVGoesThroughThePortalOnceTheClipboardHoldsTheText) {
  FakePortal portal(0);
  ASSERT_TRUE(portal.ready());
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "以前の内容", -1);
  pipeline::InsertionQueue queue(make_portal_paster(false), console);
  paste_and_pump(queue, "ポータル経由の文章");
  const std::string text = "ポータル経由の文章";
  // The modifier goes down first and comes up last. All four events carry the new text, so the
  // earlier contents may return only after the final release.
  EXPECT_EQ(
      portal.keys(),
      (std::vector<Key>{{0xffe3, 1, text}, {0x76, 1, text}, {0x76, 0, text}, {0xffe3, 0, text}}));
  EXPECT_EQ(clipboard_now(), "以前の内容");
  EXPECT_EQ(console.err_lines(), std::vector<std::string>{});
}

// The portal names no window, so the automatic choice stays Ctrl+V; a
// chosen combination is pressed as chosen.
TEST_F(PortalPasteTest, ThePasteKeysSettingChoosesTheKeysThePortalPresses) {
  FakePortal portal(0);
  ASSERT_TRUE(portal.ready());
  const auto paster = make_portal_paster(false);
  pipeline::InsertionQueue queue(paster, console);
  const struct {
    PasteKeysChoice choice;
    std::vector<std::pair<int32_t, uint32_t>> keys;
  } cases[] = {
      {PasteKeysChoice::control_shift_v,
       {{0xffe3, 1}, {0xffe1, 1}, {0x76, 1}, {0x76, 0}, {0xffe1, 0}, {0xffe3, 0}}},
      {PasteKeysChoice::shift_insert, {{0xffe1, 1}, {0xff63, 1}, {0xff63, 0}, {0xffe1, 0}}},
      {PasteKeysChoice::automatic, {{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    // The portal's list grows across the cases: the first adds six events, so the second compares
    // only what follows index 5.
    const size_t before = portal.keys().size();
    paster->set_paste_keys(c.choice);
    paste_and_pump(queue, "キーの選択");
    const auto all = portal.keys();
    std::vector<std::pair<int32_t, uint32_t>> pressed;
    for (size_t i = before; i < all.size(); ++i)
      pressed.emplace_back(std::get<0>(all[i]), std::get<1>(all[i]));
    EXPECT_EQ(pressed, c.keys);
  }
  EXPECT_EQ(console.err_lines(), std::vector<std::string>{});
}

TEST_F(PortalPasteTest, RefusedKeyboardLeavesTheTextOnTheClipboardAndAsksOnce) {
  FakePortal portal(1);
  ASSERT_TRUE(portal.ready());
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "以前の内容", -1);
  // Declared before the queue, whose callback holds a reference to it, so that it is destroyed
  // after the queue.
  std::vector<std::string> announced;
  pipeline::InsertionQueue queue(make_portal_paster(false), console,
                                 [&](const std::string& t) { announced.push_back(t); });
  paste_and_pump(queue, "一つ目");
  EXPECT_EQ(clipboard_now(), "一つ目");
  paste_and_pump(queue, "二つ目");
  EXPECT_EQ(clipboard_now(), "二つ目");
  EXPECT_EQ(announced, (std::vector<std::string>{"一つ目", "二つ目"}));
  EXPECT_TRUE(portal.keys().empty());
  // Two pastes but one start: the refusal is remembered, and the second text goes straight to the
  // clipboard.
  EXPECT_EQ(portal.starts(), 1u);
  EXPECT_EQ(console.err_lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace voxtari::platform

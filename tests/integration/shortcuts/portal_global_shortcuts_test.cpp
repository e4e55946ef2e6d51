/*
 * Runs the portal-backed shortcut service against a fake desktop portal, a child process that
 * claims the portal's own name on the session bus. Tests steer the fake through its mock interface
 * (which answers to give, which keys to signal) and read back what it bound and closed. The
 * service's callbacks arrive through the default GLib main context, so a test must pump that loop
 * before it can see an outcome, a press or a health change. The fakes share one bus name, so each
 * has to be gone before the next starts. The last tests put a page bridge on top and check the
 * messages the page receives.
 */
#include "shell/linux/portal_global_shortcuts.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/console.h"
#include "recording_console.h"
#include "shell/page_bridge.h"

namespace voxtari::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// The condition is checked before the first iteration, so one that already holds returns true
// without dispatching anything. The limit is checked only between iterations, so a slow callback
// or a condition that makes a blocking bus call can run past it.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps the iteration from blocking, so the deadline is still checked when no event
    // comes. The sleep happens only when nothing was dispatched, so a burst of events is handled
    // without pauses.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The condition never holds, so the loop runs for the whole span. Tests use this to show that
// something does not happen: an unwanted signal gets time to arrive and be dispatched before the
// counts are checked.
void run_loop_for(std::chrono::milliseconds span) {
  run_loop_until([] { return false; }, span);
}

// Deleter for GObject pointers held in a unique_ptr, which does not call it for null, so an empty
// pointer needs no check here.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// A call on the session bus, waited for; null (and a failed expectation)
// when it fails.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* parameters = nullptr) {
  GError* error = nullptr;
  // Floating parameters are consumed by the call, and the reply belongs to the caller, who must
  // unref it. The main context is not run while this blocks, so the service's callbacks wait for
  // the next loop iteration.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  // This expectation records the failure but does not stop the test, so callers still have to
  // check for null.
  EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  return reply;
}

// Asks the bus daemon rather than the named service, so the question itself does not start
// anything. A failed call counts as not owned.
bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
  // g_variant_get writes a gboolean, which is an int, through this pointer; a C++ bool would be
  // too small for it.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// One row of the fake's answer, in the field order of its (osss) tuple. The strings are copies, so
// they outlive the reply they came from.
struct BoundShortcut {
  std::string session, id, trigger, description;
};

// The fake portal of tests/fakes, run by python3-dbusmock on the session
// bus under the portal's own name; or, with `interface` set, a bare portal
// object that offers only that interface (a desktop without global
// shortcuts).
class FakePortal {
 public:
  // Returns only once the name is claimed or the wait has run out, so a test can call the portal
  // straight away.
  FakePortal(GDBusConnection* bus, const char* interface = nullptr) : bus_(bus) {
    std::vector<const char*> argv = {VOXTARI_TEST_PYTHON, "-m", "dbusmock", "--session"};
    if (interface) {
      argv.insert(argv.end(), {kPortalBusName, kPortalPath, interface});
    } else {
      argv.insert(argv.end(), {"-t", VOXTARI_FAKE_PORTAL_TEMPLATE});
    }
    // g_subprocess_newv finds the end of the arguments by this null.
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_.reset(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error));
    // Fatal gtest assertions cannot be used in a constructor, hence the recorded failure and plain
    // return. process_ stays null, which tells the destructor that there is nothing to stop.
    if (!process_) {
      ADD_FAILURE() << "cannot start the fake portal: " << error->message;
      g_error_free(error);
      return;
    }
    // A started process is not yet a portal: the interpreter has to load and connect first, and
    // control calls sent before that would find no one under the name.
    EXPECT_TRUE(run_loop_until([&] { return name_has_owner(bus_, kPortalBusName); }))
        << "the fake portal did not claim its name";
  }
  ~FakePortal() {
    if (!process_) return;
    // Killing and reaping the process does not mean the bus has already dropped its name, so the
    // destructor goes on to wait for that as well.
    g_subprocess_force_exit(process_.get());
    g_subprocess_wait(process_.get(), nullptr, nullptr);
    // The next test must not meet this one's portal.
    EXPECT_TRUE(run_loop_until([&] { return !name_has_owner(bus_, kPortalBusName); }));
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // The first code answers the creation of a session, the second the binding of the shortcut. 0 is
  // success and 1 a cancel by the user, as in the portal's Response signal; the tests pass 7 for a
  // request that gets no answer.
  void set_responses(guint32 create, guint32 bind) {
    control("SetResponses", g_variant_new("(uu)", create, bind));
  }
  // Takes the id the service bound, such as "CTRL+space", not the accelerator text the caller
  // registered.
  void activate(const char* id) { control("Activate", g_variant_new("(s)", id)); }
  void deactivate(const char* id) { control("Deactivate", g_variant_new("(s)", id)); }

  // An empty list can also mean that the call failed, but then call() has already marked the test
  // as failed.
  std::vector<BoundShortcut> bound() {
    std::vector<BoundShortcut> shortcuts;
    GVariant* reply = control("Bound");
    if (!reply) return shortcuts;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(osss))", &iter);
    const char *session, *id, *trigger, *description;
    // The & formats lend pointers into the reply instead of copying, so the strings must be copied
    // into the struct before the reply is released below.
    while (g_variant_iter_next(iter, "(&o&s&s&s)", &session, &id, &trigger, &description))
      shortcuts.push_back({session, id, trigger, description});
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return shortcuts;
  }

  size_t method_calls(const char* method) {
    GVariant* reply = control("GetMethodCalls", g_variant_new("(s)", method));
    if (!reply) return 0;
    // The reply is a tuple whose only member is the array of recorded calls, so the array's length
    // is the count. The child comes with a reference of its own, and both have to be released.
    GVariant* calls = g_variant_get_child_value(reply, 0);
    const size_t count = g_variant_n_children(calls);
    g_variant_unref(calls);
    g_variant_unref(reply);
    return count;
  }

  // The list grows over the life of one fake, so a test that runs several cases against the same
  // fake compares it with a count taken beforehand.
  std::vector<std::string> closed_sessions() {
    std::vector<std::string> sessions;
    GVariant* reply = control("ClosedSessions");
    if (!reply) return sessions;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(ao)", &iter);
    const char* session;
    while (g_variant_iter_next(iter, "&o", &session)) sessions.emplace_back(session);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return sessions;
  }

 private:
  GVariant* control(const char* method, GVariant* parameters = nullptr) {
    return call(bus_, kPortalBusName, kPortalPath, kMockInterface, method, parameters);
  }

  // Borrowed from the fixture, whose connection must outlive the fake because the destructor still
  // asks the bus about the name.
  GDBusConnection* bus_;
  std::unique_ptr<GSubprocess, Unref> process_;
};

// Holds the bus connection and the recorded presses. Without a private bus the tests are skipped
// rather than failed, because the fake needs the portal's name to be free.
class PortalGlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a private session bus (run inside scripts/with-desktop)";
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus_);
    // Never stand in for a real portal on someone's desktop.
    if (name_has_owner(bus_.get(), kPortalBusName))
      GTEST_SKIP() << "a portal already runs on this bus; run inside scripts/with-desktop";
  }

  // Registers through the asynchronous path, running the loop until the
  // outcome arrives. Presses are recorded.
  Result<void> register_recording(PortalGlobalShortcuts& service, const std::string& accelerator) {
    // Empty means not answered yet, which a plain result could not tell apart from a refusal.
    std::optional<Result<void>> outcome;
    service.register_shortcut_async(
        accelerator, [this](const std::string& text) { presses_.push_back(text); },
        [&](Result<void> result) { outcome = std::move(result); });
    EXPECT_TRUE(run_loop_until([&] { return outcome.has_value(); })) << "no answer";
    // Silence becomes an ordinary failure, so callers have a single result to check.
    return outcome.value_or(failure("no answer"));
  }

  std::unique_ptr<GDBusConnection, Unref> bus_;
  // Accelerator texts as they were registered, such as "CommandOrControl+Space", in the order of
  // the presses and across all shortcuts of the test.
  std::vector<std::string> presses_;
};

TEST_F(PortalGlobalShortcutsTest, BindsTheTranslatedTriggerInASessionOfItsOwn) {
  FakePortal portal(bus_.get());
  // The non-ASCII description checks that the text reaches the portal unchanged.
  auto service = make_portal_shortcut_service({.description = "録音の開始と停止"});
  const auto registered = register_recording(*service, "CommandOrControl+Shift+K");
  ASSERT_TRUE(registered) << registered.error();

  const auto bound = portal.bound();
  ASSERT_EQ(bound.size(), 1u);
  // "CommandOrControl+Shift+K" becomes "CTRL+SHIFT+k": modifiers in capitals, the letter key in
  // lower case. The same string serves as the shortcut's id, which is what the tests pass to
  // activate().
  EXPECT_EQ(bound[0].trigger, "CTRL+SHIFT+k");
  EXPECT_EQ(bound[0].id, "CTRL+SHIFT+k");
  EXPECT_EQ(bound[0].description, "録音の開始と停止");
  // The session carries our unique name: the portal made it from our tokens.
  EXPECT_EQ(bound[0].session.rfind(std::string(kPortalPath) + "/session/", 0), 0u)
      << bound[0].session;

  // The same combination again, under any spelling, is ours already.
  for (const char* again : {"CommandOrControl+Shift+K", "ctrl + shift + k"}) {
    const auto refused = register_recording(*service, again);
    ASSERT_FALSE(refused) << again;
    // Both spellings clash with the one binding, yet the error quotes the text just passed in, so
    // "ctrl + shift + k" comes back exactly as typed.
    EXPECT_EQ(refused.error(), std::string("hotkey already registered: ") + again);
  }
  EXPECT_EQ(portal.bound().size(), 1u);
}

TEST_F(PortalGlobalShortcutsTest, ActivatedCallsTheHandlerOnceUntilUnregistered) {
  FakePortal portal(bus_.get());
  auto service = make_portal_shortcut_service();
  std::vector<std::string> releases;
  service->set_release_handler([&](const std::string& text) { releases.push_back(text); });
  ASSERT_TRUE(register_recording(*service, "CommandOrControl+Space"));
  ASSERT_TRUE(register_recording(*service, "Alt+F2"));

  portal.activate("CTRL+space");
  ASSERT_TRUE(run_loop_until([&] { return !presses_.empty(); })) << "Activated was not seen";
  portal.deactivate("CTRL+space");
  ASSERT_TRUE(run_loop_until([&] { return !releases.empty(); })) << "Deactivated was not seen";
  // The waits above end at the first signal. This extra time lets a second call for the same press
  // show up before the lists are compared.
  run_loop_for(200ms);
  EXPECT_EQ(presses_, std::vector<std::string>{"CommandOrControl+Space"});
  EXPECT_EQ(releases, std::vector<std::string>{"CommandOrControl+Space"});

  // An id that no session of ours bound does nothing.
  portal.activate("CTRL+x");
  run_loop_for(200ms);
  EXPECT_EQ(presses_.size(), 1u);

  // Unregistering closes the session; the fake goes on signalling for it,
  // and the service ignores that.
  const std::string session = portal.bound()[0].session;
  ASSERT_TRUE(service->unregister_shortcut("CommandOrControl+Space"));
  // The close is waited for, since it may reach the portal only after unregister_shortcut has
  // returned.
  ASSERT_TRUE(run_loop_until([&] { return !portal.closed_sessions().empty(); }));
  EXPECT_EQ(portal.closed_sessions(), std::vector<std::string>{session});
  portal.activate("CTRL+space");
  run_loop_for(300ms);
  EXPECT_EQ(presses_.size(), 1u);

  // Texts that are not registered are no error.
  EXPECT_TRUE(service->unregister_shortcut("CommandOrControl+Space"));
  // "Ctrl+" has no key and could not have been registered, but unregistering it succeeds like any
  // other unknown text.
  EXPECT_TRUE(service->unregister_shortcut("Ctrl+"));

  // The other registration still works, and the first can come back, in a
  // new session, through the waiting form as well.
  portal.activate("ALT+F2");
  ASSERT_TRUE(run_loop_until([&] { return presses_.size() >= 2; }));
  EXPECT_EQ(presses_.back(), "Alt+F2");
  ASSERT_TRUE(service->register_shortcut(
      "CommandOrControl+Space", [&](const std::string& text) { presses_.push_back(text); }));
  // The fake signals for the old session too: only the new one counts.
  portal.activate("CTRL+space");
  ASSERT_TRUE(run_loop_until([&] { return presses_.size() >= 3; }));
  // The third press has been seen by now; a fourth, caused by the signal for the old session,
  // would have to arrive within this time.
  run_loop_for(300ms);
  EXPECT_EQ(presses_.size(), 3u);
  EXPECT_EQ(presses_.back(), "CommandOrControl+Space");
}

// The handler removes its own registration while it is still running, so the service has to keep
// whatever that call uses alive until it returns. The second activation then finds nothing to
// call.
TEST_F(PortalGlobalShortcutsTest, AHandlerMayUnregisterItself) {
  FakePortal portal(bus_.get());
  auto service = make_portal_shortcut_service();
  int calls = 0;
  std::optional<Result<void>> outcome;
  service->register_shortcut_async(
      "Ctrl+Space",
      [&](const std::string& text) {
        ++calls;
        EXPECT_TRUE(service->unregister_shortcut(text));
      },
      [&](Result<void> result) { outcome = std::move(result); });
  ASSERT_TRUE(run_loop_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(*outcome);
  portal.activate("CTRL+space");
  ASSERT_TRUE(run_loop_until([&] { return calls == 1; }));
  portal.activate("CTRL+space");
  run_loop_for(300ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(PortalGlobalShortcutsTest, TheDesktopsRefusalsReachTheCaller) {
  struct Case {
    const char* what;
    guint32 create, bind;
    std::string error;
    bool session_closed;  // a session was made and must be given back
  };
  // Each row gives the two response codes, the error the caller must see and whether a session has
  // to be closed. A refused creation leaves no session to close; a binding that fails afterwards
  // does.
  const std::vector<Case> cases = {
      {"the user cancels the session", 1, 0, kShortcutCancelledText, false},
      {"the user cancels the binding", 0, 1, kShortcutCancelledText, true},
      {"the desktop ends the binding", 0, 2, kShortcutNotBoundText, true},
      {"the desktop never answers", 0, 7, kPortalSilentText, true},
  };
  FakePortal portal(bus_.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One fake serves all the cases, so its list may already hold sessions from earlier ones; only
    // growth by one counts for this case.
    const size_t closed_before = portal.closed_sessions().size();
    portal.set_responses(c.create, c.bind);
    // A new service for each case. The short timeout matters for the unanswered row, where it is
    // what ends the wait.
    auto service = make_portal_shortcut_service({.answer_timeout = 500ms});
    const auto refused = register_recording(*service, "CommandOrControl+Space");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    if (c.session_closed) {
      EXPECT_TRUE(
          run_loop_until([&] { return portal.closed_sessions().size() == closed_before + 1; }));
    }
    // Nothing stays registered: the same accelerator may be tried again.
    portal.set_responses(0, 0);
    const auto again = register_recording(*service, "CommandOrControl+Space");
    EXPECT_TRUE(again) << again.error();
  }
}

TEST_F(PortalGlobalShortcutsTest, UnregisteringWhileTheDesktopAsksWithdrawsTheRequest) {
  FakePortal portal(bus_.get());
  portal.set_responses(0, 7);  // the binding is never answered
  auto service = make_portal_shortcut_service();
  std::optional<Result<void>> outcome;
  service->register_shortcut_async("CommandOrControl+Space", {},
                                   [&](Result<void> result) { outcome = std::move(result); });
  // Once BindShortcuts has been recorded, the session exists and the binding is pending, so the
  // unregistering below lands in the middle of the request.
  ASSERT_TRUE(run_loop_until([&] { return portal.method_calls("BindShortcuts") == 1; }));
  EXPECT_FALSE(outcome.has_value());

  ASSERT_TRUE(service->unregister_shortcut("CommandOrControl+Space"));
  // No loop runs between these two lines, so the pending registration must be answered, with a
  // failure, before unregister_shortcut returns.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(*outcome);
  EXPECT_TRUE(run_loop_until([&] { return portal.closed_sessions().size() == 1; }));
  // Free again at once.
  portal.set_responses(0, 0);
  EXPECT_TRUE(register_recording(*service, "CommandOrControl+Space"));
}

TEST_F(PortalGlobalShortcutsTest, WithoutAShortcutPortalTheUserIsToldToBindTheToggle) {
  // No portal at all: a name nobody owns, which no bus can start either.
  {
    auto service = make_portal_shortcut_service({.bus_name = "org.voxtari.test.NoPortal"});
    const auto refused = register_recording(*service, "CommandOrControl+Space");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNoShortcutPortalText);
    EXPECT_FALSE(portal_global_shortcuts_available(2s, "org.voxtari.test.NoPortal"));
  }
  // A portal without global shortcuts, as on GNOME before 48.
  {
    // The block ends this bare portal before the full one below starts, as both claim the same bus
    // name.
    FakePortal portal(bus_.get(), "org.freedesktop.portal.Settings");
    auto service = make_portal_shortcut_service();
    const auto refused = register_recording(*service, "CommandOrControl+Space");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNoShortcutPortalText);
    EXPECT_FALSE(portal_global_shortcuts_available());
  }
  FakePortal portal(bus_.get());
  // Shows that the availability check can also succeed, so the two false answers above mean
  // something.
  EXPECT_TRUE(portal_global_shortcuts_available());
}

TEST_F(PortalGlobalShortcutsTest, AcceleratorsAreRefusedBeforeThePortalIsAsked) {
  FakePortal portal(bus_.get());
  auto service = make_portal_shortcut_service();
  // The first text lacks a key, the second has a key that is not recognised, and the third names a
  // key that cannot be registered. Each has an error text of its own, compared word for word.
  const std::pair<const char*, const char*> cases[] = {
      {"CommandOrControl+", "Unexpected empty token while parsing accelerator"},
      {"CommandOrControl+Shift+!", "Couldn't identify \"!\" as a valid `KeyCode`"},
      {"CommandOrControl+FNLOCK", "Unable to register accelerator (unknown VKCode for this char)."},
  };
  for (const auto& [accelerator, error] : cases) {
    std::optional<Result<void>> outcome;
    service->register_shortcut_async(accelerator, {},
                                     [&](Result<void> result) { outcome = std::move(result); });
    // Answered before the call returns, as the X11 service does.
    ASSERT_TRUE(outcome.has_value()) << accelerator;
    ASSERT_FALSE(*outcome) << accelerator;
    EXPECT_EQ(outcome->error(), error) << accelerator;
  }
  // The refusals must also leave no trace at the portal: nothing was bound for any of the three.
  EXPECT_TRUE(portal.bound().empty());
}

// The page's side: a registration answered later still reaches the page as
// the reply to its message, and a refusal as the reply's error.
class RecordingHost : public ShellHost {
 public:
  // Messages are parsed on arrival, so tests compare JSON values and do not depend on key order or
  // spacing. Malformed JSON throws here.
  void deliver(std::string_view label, const std::string& message) override {
    delivered.emplace_back(std::string(label), nlohmann::json::parse(message));
  }
  bool has_window(std::string_view label) const override { return label == "main"; }
  void for_each_window(const std::function<void(std::string_view)>& visit) const override {
    visit("main");
  }
  Result<void> window_operation(std::string_view, WindowOperation) override { return {}; }
  std::vector<std::pair<std::string, nlohmann::json>> delivered;
};

// Fills the bridge's need for a command handler. Any command that did reach it would be answered
// at once with a failure.
class NoCommands : public CommandHandler {
 public:
  void invoke(std::string_view, const nlohmann::json&, CommandReply reply) const override {
    reply(failure("no commands here"));
  }
};

TEST_F(PortalGlobalShortcutsTest, ThePageGetsTheAnswerWhenTheDesktopGivesIt) {
  RecordingHost host;
  NoCommands commands;
  // Runs the bridge's work inline instead of queuing it, so the test needs no second queue to
  // pump.
  const auto run_now = [](std::function<void()> work) { work(); };
  constexpr const char* kRegister =
      R"({"id":7,"kind":"shortcut.register","accelerator":"CommandOrControl+Space"})";

  {
    auto service = make_portal_shortcut_service({.bus_name = "org.voxtari.test.NoPortal"});
    // Declared after the service it points to, and therefore destroyed before it.
    PageBridge bridge(host, service.get(), commands, run_now, process_console());
    bridge.receive("main", "voxtari://app/index.html", kRegister);
    ASSERT_TRUE(run_loop_until([&] { return !host.delivered.empty(); }));
    EXPECT_EQ(host.delivered[0].second["id"], 7);
    EXPECT_EQ(host.delivered[0].second["error"], kNoShortcutPortalText);
  }

  host.delivered.clear();
  FakePortal portal(bus_.get());
  auto service = make_portal_shortcut_service();
  PageBridge bridge(host, service.get(), commands, run_now, process_console());
  bridge.receive("main", "voxtari://app/index.html", kRegister);
  // The loop has not run since receive(), so an answer at this point could not have come from the
  // portal.
  EXPECT_TRUE(host.delivered.empty()) << "answered before the desktop did";
  ASSERT_TRUE(run_loop_until([&] { return !host.delivered.empty(); }));
  // The reply carries the id of the request, 7, and a null "ok", since a registration succeeds
  // without a value.
  EXPECT_EQ(host.delivered[0].second,
            (nlohmann::json{{"kind", "reply"}, {"id", 7}, {"ok", nullptr}}));
  portal.activate("CTRL+space");
  ASSERT_TRUE(run_loop_until([&] { return host.delivered.size() >= 2; }));
  EXPECT_EQ(host.delivered[1].second,
            (nlohmann::json{{"kind", "shortcut"}, {"accelerator", "CommandOrControl+Space"}}));
  // The page records while the keys are held, if it likes.
  portal.deactivate("CTRL+space");
  ASSERT_TRUE(run_loop_until([&] { return host.delivered.size() >= 3; }));
  EXPECT_EQ(host.delivered[2].second, (nlohmann::json{{"kind", "shortcut.release"},
                                                      {"accelerator", "CommandOrControl+Space"}}));
}

// What the health handler heard, in order.
struct HealthLog {
  std::vector<std::tuple<std::string, ShortcutHealth, std::string>> heard;
  // The handler captures this log by address, so the log must not be moved while the service can
  // still report.
  void listen(PortalGlobalShortcuts& service) {
    service.set_health_handler(
        [this](const std::string& accelerator, ShortcutHealth health, const std::string& detail) {
          heard.emplace_back(accelerator, health, detail);
        });
  }
  std::vector<ShortcutHealth> of(const std::string& accelerator) const {
    std::vector<ShortcutHealth> healths;
    for (const auto& [text, health, detail] : heard)
      if (text == accelerator) healths.push_back(health);
    return healths;
  }
};

TEST_F(PortalGlobalShortcutsTest, ARestartedPortalBindsTheShortcutAgain) {
  // An optional lets the test stop the fake and start another in the same variable. reset() waits
  // until the name is free, and emplace() until it is claimed again.
  std::optional<FakePortal> portal(std::in_place, bus_.get());
  auto service = make_portal_shortcut_service();
  HealthLog health;
  health.listen(*service);
  ASSERT_TRUE(register_recording(*service, "CommandOrControl+Space"));
  // Kept to prove later that the session closed at the end is a different one.
  const std::string first_session = portal->bound().at(0).session;

  portal.reset();
  // reset() pumps the loop itself, so the loss may already have been reported by now; the wait
  // then returns at once.
  ASSERT_TRUE(run_loop_until([&] { return !health.heard.empty(); }));
  EXPECT_EQ(health.heard[0],
            std::make_tuple(std::string("CommandOrControl+Space"), ShortcutHealth::lost,
                            std::string("the desktop portal left the session bus")));
  portal.emplace(bus_.get());
  ASSERT_TRUE(run_loop_until([&] { return health.heard.size() >= 2; })) << "not bound again";
  EXPECT_EQ(health.of("CommandOrControl+Space"),
            (std::vector{ShortcutHealth::lost, ShortcutHealth::restored}));
  // The new process starts with no bindings, so a single entry here can only be the one the
  // service made again by itself.
  const auto bound = portal->bound();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].trigger, "CTRL+space");

  portal->activate("CTRL+space");
  ASSERT_TRUE(run_loop_until([&] { return !presses_.empty(); })) << "Activated was not seen";
  EXPECT_EQ(presses_, std::vector<std::string>{"CommandOrControl+Space"});
  // Unregistering closes the new session, not the one that went with the
  // old portal.
  ASSERT_TRUE(service->unregister_shortcut("CommandOrControl+Space"));
  ASSERT_TRUE(run_loop_until([&] { return !portal->closed_sessions().empty(); }));
  EXPECT_EQ(portal->closed_sessions(), std::vector<std::string>{bound[0].session});
  EXPECT_NE(bound[0].session, first_session);
}

TEST_F(PortalGlobalShortcutsTest, APortalThatStaysAwayIsUnrestorableUntilItComesBack) {
  std::optional<FakePortal> portal(std::in_place, bus_.get());
  // The page bridge turns what the service tells into lines and events.
  RecordingHost host;
  NoCommands commands;
  fakes::RecordingConsole console;
  // Shortens the wait for a returning portal, so the service gives up soon after the fake is gone.
  auto service = make_portal_shortcut_service({.rebind_wait = 200ms});
  PageBridge bridge(
      host, service.get(), commands, [](std::function<void()> work) { work(); }, console);
  for (const char* accelerator : {"CommandOrControl+Space", "Alt+F2"})
    bridge.receive(
        "main", "voxtari://app/index.html",
        nlohmann::json{{"id", 1}, {"kind", "shortcut.register"}, {"accelerator", accelerator}}
            .dump());
  // Counts successes only: a refusal carries "error" instead of "ok" and would keep the count
  // below two. Both requests use id 1, so replies are counted rather than matched by id.
  const auto replies = [&] {
    return std::count_if(host.delivered.begin(), host.delivered.end(), [](const auto& entry) {
      return entry.second.value("kind", "") == "reply" && entry.second.contains("ok");
    });
  };
  // Bound once the page has the answers, not when the portal has the call.
  ASSERT_TRUE(run_loop_until([&] { return replies() == 2; }));
  // Collects the payloads of one event in delivery order. The host also holds replies and other
  // messages, so fixed positions in its list would not do.
  const auto events = [&](const char* name) {
    std::vector<nlohmann::json> payloads;
    for (const auto& [label, message] : host.delivered)
      if (message.value("kind", "") == "event" && message.value("event", "") == name)
        payloads.push_back(message["payload"]);
    return payloads;
  };

  // Gone, and the bus cannot start another: after the wait, the call for a
  // new session fails, and the user is told once per shortcut.
  portal.reset();
  ASSERT_TRUE(run_loop_until([&] { return events(kShortcutUnavailableEvent).size() == 2; }));
  // More than twice the rebind wait, so a service that repeated its notice on every attempt would
  // be caught by the count below.
  run_loop_for(500ms);
  EXPECT_EQ(events(kShortcutUnavailableEvent).size(), 2u);
  EXPECT_EQ(events(kShortcutUnavailableEvent)[0],
            (nlohmann::json{{"accelerator", "CommandOrControl+Space"},
                            {"reason", kNoShortcutPortalText}}));
  // Both losses are reported before either failed restore, and within each pair the shortcuts keep
  // the order in which they were registered.
  EXPECT_EQ(
      console.err_lines(),
      (std::vector<std::string>{
          "The global shortcut CommandOrControl+Space was lost: the desktop portal left the "
          "session bus",
          "The global shortcut Alt+F2 was lost: the desktop portal left the session bus",
          std::string("The global shortcut CommandOrControl+Space cannot be restored: ") +
              kNoShortcutPortalText,
          std::string("The global shortcut Alt+F2 cannot be restored: ") + kNoShortcutPortalText}));

  // One of them is given up meanwhile; the other comes back with the portal.
  bridge.receive("main", "voxtari://app/index.html",
                 R"({"id":2,"kind":"shortcut.unregister","accelerator":"Alt+F2"})");
  portal.emplace(bus_.get());
  ASSERT_TRUE(run_loop_until([&] { return !events(kShortcutRestoredEvent).empty(); }));
  run_loop_for(300ms);
  // A single payload: Alt+F2 was unregistered while the portal was away, so it must be neither
  // announced nor, as the check on the bindings shows, bound again.
  const std::vector<nlohmann::json> restored = {{{"accelerator", "CommandOrControl+Space"}}};
  EXPECT_EQ(events(kShortcutRestoredEvent), restored);
  EXPECT_EQ(console.err_lines().back(), "The global shortcut CommandOrControl+Space works again");
  const auto bound = portal->bound();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].trigger, "CTRL+space");
  // Drops the earlier replies and events, so that the first entry afterwards is the press.
  host.delivered.clear();
  portal->activate("CTRL+space");
  ASSERT_TRUE(run_loop_until([&] { return !host.delivered.empty(); }));
  EXPECT_EQ(host.delivered[0].second,
            (nlohmann::json{{"kind", "shortcut"}, {"accelerator", "CommandOrControl+Space"}}));
}

}  // namespace
}  // namespace voxtari::shell

// The window shell in a real X session with the real web view: page scripts
// call the page interface and the test reads what they saw.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_name.h"
#include "scripted_commands.h"
#include "shell/linux/gtk_shell.h"
#include "shell/linux/x11_global_shortcuts.h"
#include "shell/page_bridge.h"
#include "shell/page_policy.h"
#include "shell/page_table.h"

// Xlib's macros (None, Status, True, ...) must come after everything else.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace voxtari::shell {
std::span<const EmbeddedFile> embedded_shell_assets();
std::span<const EmbeddedFile> embedded_test_pages();
}  // namespace voxtari::shell

namespace {

using namespace voxtari;
using namespace voxtari::shell;
using nlohmann::json;
using namespace std::chrono_literals;

class RecordingConsole : public Console {
 public:
  void out(std::string_view line) override { out_lines.emplace_back(line); }
  void err(std::string_view line) override { err_lines.emplace_back(line); }
  std::vector<std::string> out_lines, err_lines;
};

// Iterates the main loop until `done` or the time-out.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

// The program's two windows, as the pages expect them.
constexpr WindowDefinition kTestWindows[] = {
    {"main",
     "index.html",
     "Voxtari",
     {480, 520},
     Size{380, 400},
     std::nullopt,
     true,
     true,
     false,
     false,
     false,
     true,
     /*created_at_first_show=*/false},
    {"overlay",
     "overlay.html",
     "Voxtari Overlay",
     {180, 44},
     std::nullopt,
     Position{1700, 1000},
     false,
     false,
     true,
     true,
     true,
     false,
     /*created_at_first_show=*/false},
    // Made at its first show, as the program's pill; its page notes every
    // overlay-status it hears from the moment it loads.
    {"later",
     "later.html",
     "Voxtari Later",
     {180, 44},
     std::nullopt,
     std::nullopt,
     false,
     false,
     false,
     false,
     true,
     false,
     /*created_at_first_show=*/true},
};

// A web site on a loopback port that notes every request it gets. Its one
// page tries to post to the page message handler from wherever it is loaded.
class LoopbackSite {
 public:
  LoopbackSite() {
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      paths_.push_back(request.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"(<!doctype html><script>
        const message = JSON.stringify({ id: 1, kind: 'emit', event: 'probe', payload: 'http' });
        for (const w of [window, parent, top])
          try { w.webkit.messageHandlers.voxtari.postMessage(message); } catch (error) {}
        </script>)",
                           "text/html");
    });
    server_.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      voxtari::name_this_thread("test-site");
      server_.listen_after_bind();
    });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackSite() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Everything the suite shares: GTK and WebKit start once per process.
struct Desktop {
  // The account service the pages may talk to, and any other site.
  LoopbackSite account_service, elsewhere;
  // Every message that reached the bridge, as the page posted it.
  std::vector<std::string> messages;
  RecordingConsole console;
  fakes::ScriptedCommands commands;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<X11GlobalShortcuts> shortcuts;
  std::unique_ptr<PageBridge> bridge;
  std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("voxtari-shell-test-" + std::to_string(::getpid()));

  bool start() {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    const PageTable assets(embedded_shell_assets());
    auto script = assets.find("/shell/page_interface.js");
    auto channel = assets.find("/shell/page_channel.js");
    auto policy = assets.find("/shell/page_policy.csp");
    auto shell_or = GtkShell::create(
        {kTestWindows,
         embedded_test_pages(),
         script->content,
         channel->content,
         page_content_security_policy(policy->content, account_service.url("/project")),
         {},
         (data / "data").string(),
         (data / "cache").string()},
        console);
    if (!shell_or) return false;
    shell = std::move(*shell_or);
    auto x11 = X11GlobalShortcuts::open();
    if (!x11) return false;
    shortcuts = std::move(*x11);
    bridge = std::make_unique<PageBridge>(*shell, shortcuts.get(), commands, gtk_post_to_main(),
                                          console);
    shell->set_message_handler(
        [this](std::string_view label, std::string_view uri, std::string_view text) {
          messages.emplace_back(text);
          bridge->receive(label, uri, text);
        });
    shell->set_window_event_handler([this](std::string_view label, WindowEvent event) {
      // The program's own reaction to a minimise, which the page tests rely on.
      if (event == WindowEvent::minimized && label == "main")
        bridge->emit("window-minimized", nullptr, "main");
    });
    if (!shell->open_windows()) return false;
    return spin_until([this] { return loaded("main") && loaded("overlay"); }, 30s);
  }

  bool loaded(std::string_view label) {
    WebKitWebView* view = shell->web_view(label);
    return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view);
  }

  // Runs `body` as an async function in the page of `label` and gives back
  // its result as JSON.
  json run(std::string_view label, const std::string& body) {
    struct Call {
      bool done = false;
      std::string result;
    } call;
    webkit_web_view_call_async_javascript_function(
        shell->web_view(label), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* call = static_cast<Call*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            gchar* text = jsc_value_to_json(value, 0);
            call->result = text ? text : "null";
            g_free(text);
            g_object_unref(value);
          } else {
            call->result = json({{"scriptError", error ? error->message : "?"}}).dump();
            g_clear_error(&error);
          }
          call->done = true;
        },
        &call);
    if (!spin_until([&] { return call.done; })) return json{{"scriptError", "timed out"}};
    return json::parse(call.result);
  }
};

Desktop* desktop = nullptr;

class Shell : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    // The loopback sites must be reached straight.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    desktop = new Desktop;
    if (!desktop->start()) {
      delete desktop;
      desktop = nullptr;
    }
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    ASSERT_NE(desktop, nullptr) << "the shell did not start";
  }
  Desktop& d() { return *desktop; }
};

TEST_F(Shell, CommandsAnswerThePageWithTheirExactTextsAndValues) {
  const std::string call = R"(
    try { return { ok: await window.voxtari.invoke(command, args) }; }
    catch (error) { return { error }; })";
  auto invoke = [&](const char* command, const char* args) {
    return d().run("main", std::string("const command = '") + command + "'; const args = " + args +
                               ";" + call);
  };
  EXPECT_EQ(invoke("nope", "{}"), json({{"error", "command nope not found"}}));
  EXPECT_EQ(invoke("echo", "{autoStopDuration: 5.5, userId: null, name: '音声'}"),
            json({{"ok", {{"autoStopDuration", 5.5}, {"userId", nullptr}, {"name", "音声"}}}}));
  // Answers that arrive from another thread, as the recording commands' do.
  d().commands.answer("start_recording", failure("オーディオストリームがまだ準備できていません"),
                      /*elsewhere=*/true);
  EXPECT_EQ(invoke("start_recording", "{}"),
            json({{"error", "オーディオストリームがまだ準備できていません"}}));
  d().commands.answer("stop_recording", json("今日は\n"), /*elsewhere=*/true);
  EXPECT_EQ(invoke("stop_recording", "{userId: null}"), json({{"ok", "今日は\n"}}));
  d().commands.answer("check_auto_stopped", json(true));
  EXPECT_EQ(invoke("check_auto_stopped", "{}"), json({{"ok", true}}));
}

TEST_F(Shell, AnEventFromOnePageReachesTheOthersListener) {
  ASSERT_EQ(d().run("overlay", R"(
      window.seen = [];
      await window.voxtari.event.listen('overlay-status', (e) => window.seen.push(e));
      return true;)"),
            json(true));
  ASSERT_EQ(d().run("main", R"(
      await window.voxtari.event.emit('overlay-status', { text: '録音中...', state: 'recording' });
      return true;)"),
            json(true));
  json seen;
  ASSERT_TRUE(spin_until([&] {
    seen = d().run("overlay", "return window.seen;");
    return seen.size() == 1;
  }));
  EXPECT_EQ(seen[0]["event"], "overlay-status");
  EXPECT_EQ(seen[0]["windowLabel"], "main");
  EXPECT_EQ(seen[0]["payload"], json({{"text", "録音中..."}, {"state", "recording"}}));
  EXPECT_TRUE(seen[0]["id"].is_number());
}

TEST_F(Shell, MinimisingTheMainWindowIsAnnouncedOnceWithANullPayload) {
  ASSERT_EQ(d().run("main", R"(
      window.minimized = [];
      await window.voxtari.event.listen('window-minimized', (e) => window.minimized.push(e));
      return true;)"),
            json(true));
  GtkWindow* main_window = d().shell->window("main");
  gtk_window_present(main_window);
  spin_for(300ms);
  gtk_window_iconify(main_window);
  json minimized;
  ASSERT_TRUE(spin_until([&] {
    minimized = d().run("main", "return window.minimized;");
    return !minimized.empty();
  }));
  spin_for(500ms);
  minimized = d().run("main", "return window.minimized;");
  ASSERT_EQ(minimized.size(), 1u);
  EXPECT_EQ(minimized[0]["payload"], nullptr);
  EXPECT_EQ(minimized[0]["windowLabel"], "main");

  // The overlay hand-over: the page hides its minimised window, and later
  // shows, un-minimises and focuses it. Showing the hidden, still minimised
  // window must not read as a second minimise.
  EXPECT_EQ(d().run("main", "await window.voxtari.window.current().hide(); return true;"),
            json(true));
  spin_for(500ms);
  EXPECT_EQ(d().run("main", R"(
      const w = window.voxtari.window.current();
      await w.show(); await w.unminimize(); await w.setFocus();
      return w.label;)"),
            json("main"));
  ASSERT_TRUE(spin_until([&] {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(main_window));
    return gtk_widget_get_mapped(GTK_WIDGET(main_window)) && gdk_window &&
           !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
  })) << "the main window did not come back";
  spin_for(500ms);
  EXPECT_EQ(d().run("main", "return window.minimized.length;"), json(1));
  EXPECT_EQ(d().run("main", R"(
      const overlay = await window.voxtari.window.get('overlay');
      const none = await window.voxtari.window.get('settings');
      return [overlay && overlay.label, none];)"),
            json({"overlay", nullptr}));
}

// WebKit's web processes started by this test process.
int web_processes() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state, parent;
    // "pid (name) state ppid ...": the name, cut to 15 characters, has no space.
    if (stat >> pid >> name >> state >> parent && name == "(WebKitWebProces)" &&
        parent == std::to_string(::getpid()))
      ++count;
  }
  return count;
}

bool has_toplevel_titled(const char* title) {
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* item = toplevels; item; item = item->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), title) == 0) found = true;
  g_list_free(toplevels);
  return found;
}

// A window made at its first show: nothing of it exists before, yet the
// pages see it; what is sent to it straight after that show (the main page's
// hand-over to the pill) waits for its page and arrives in order, and what
// was sent before it existed is not kept.
TEST_F(Shell, AWindowMadeAtItsFirstShowExistsForThePagesAndHearsWhatFollowsTheShow) {
  ASSERT_EQ(d().shell->web_view("later"), nullptr);
  ASSERT_EQ(d().shell->window("later"), nullptr);
  ASSERT_FALSE(has_toplevel_titled("Voxtari Later"));
  const int web_processes_before = web_processes();
  EXPECT_EQ(web_processes_before, 1);
  EXPECT_TRUE(d().shell->has_window("later"));
  std::vector<std::string> labels;
  d().shell->for_each_window([&](std::string_view label) { labels.emplace_back(label); });
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "overlay", "later"}));

  // Before the show: a broadcast, and the operations that need no window.
  EXPECT_EQ(d().run("main", R"(
      await window.voxtari.event.emit('overlay-status', { text: 'before', state: 'idle' });
      const later = await window.voxtari.window.get('later');
      await later.hide();
      await later.unminimize();
      return later.label;)"),
            json("later"));
  spin_for(300ms);
  ASSERT_EQ(d().shell->web_view("later"), nullptr) << "made before its first show";

  // As overlay-handover.js does it: show, then at once the status.
  EXPECT_EQ(d().run("main", R"(
      const later = await window.voxtari.window.get('later');
      await later.show();
      await window.voxtari.event.emit('overlay-status', { text: 'one', state: 'recording' });
      await window.voxtari.event.emit('overlay-status', { text: 'two', state: 'processing' });
      return true;)"),
            json(true));
  ASSERT_NE(d().shell->web_view("later"), nullptr);
  ASSERT_TRUE(has_toplevel_titled("Voxtari Later"));
  // It joins the first window's web process rather than starting its own,
  // with the settings that process's pages already have.
  EXPECT_EQ(webkit_web_view_get_settings(d().shell->web_view("later")),
            webkit_web_view_get_settings(d().shell->web_view("main")));
  json heard;
  ASSERT_TRUE(spin_until([&] {
    if (!d().loaded("later")) return false;
    heard = d().run("later", "return window.heard;");
    return heard.size() >= 2;
  })) << heard;
  spin_for(300ms);
  EXPECT_EQ(d().run("later", "return window.heard;"),
            json({{{"text", "one"}, {"state", "recording"}},
                  {{"text", "two"}, {"state", "processing"}}}));
  EXPECT_EQ(web_processes(), web_processes_before);
  GtkWidget* later = GTK_WIDGET(d().shell->window("later"));
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(later); }));

  // Made once: hidden and shown again, it is the same window and page, and a
  // message now goes straight to it.
  WebKitWebView* view = d().shell->web_view("later");
  EXPECT_EQ(d().run("main", R"(
      const later = await window.voxtari.window.get('later');
      await later.hide();
      await later.show();
      await window.voxtari.event.emit('overlay-status', { text: 'three', state: 'idle' });
      return true;)"),
            json(true));
  EXPECT_EQ(d().shell->web_view("later"), view);
  EXPECT_TRUE(spin_until([&] {
    return d().run("later", "return window.heard.length;") == json(3);
  })) << d().run("later", "return window.heard;");
  d().run("main", "await (await window.voxtari.window.get('later')).hide(); return true;");
}

// Presses (and holds) Ctrl+Space through XTest on a connection of its own.
void press_ctrl_space(std::chrono::milliseconds hold) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode space = XKeysymToKeycode(display, XK_space);
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, space, True, CurrentTime);
  XFlush(display);
  // Auto-repeat would arrive as further presses while held.
  const auto end = std::chrono::steady_clock::now() + hold;
  while (std::chrono::steady_clock::now() < end) {
    XTestFakeKeyEvent(display, space, True, CurrentTime);
    XFlush(display);
    spin_for(50ms);
  }
  XTestFakeKeyEvent(display, space, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  spin_for(300ms);
}

TEST_F(Shell, GlobalShortcutCallsTheRegisteringPageOnceWhileHeld) {
  ASSERT_EQ(d().run("main", R"(
      window.presses = [];
      await window.voxtari.globalShortcut.register('CommandOrControl+Space', (a) => window.presses.push(a));
      return true;)"),
            json(true));
  press_ctrl_space(400ms);
  EXPECT_EQ(d().run("main", "return window.presses;"), json({"CommandOrControl+Space"}));

  const std::string refused = R"(
      try { await window.voxtari.globalShortcut.register(accelerator, () => {}); return 'registered'; }
      catch (error) { return error; })";
  EXPECT_EQ(d().run("main", "const accelerator = 'CommandOrControl+';" + refused),
            json("Unexpected empty token while parsing accelerator"));
  EXPECT_EQ(d().run("main", "const accelerator = 'CommandOrControl+Nonconvert';" + refused),
            json("Couldn't identify \"Nonconvert\" as a valid `KeyCode`"));

  ASSERT_EQ(d().run("main", R"(
      await window.voxtari.globalShortcut.unregister('CommandOrControl+Space');
      await window.voxtari.globalShortcut.unregister('Alt+F13');
      return true;)"),
            json(true));
  press_ctrl_space(100ms);
  EXPECT_EQ(d().run("main", "return window.presses;"), json({"CommandOrControl+Space"}));
}

TEST_F(Shell, TheToggleReachesAHandlerWhoseKeysTheSystemRefused) {
  EXPECT_EQ(d().run("main", R"(
      window.toggled = [];
      try {
        await window.voxtari.globalShortcut.register('CommandOrControl+Nonconvert',
                                                     (a) => window.toggled.push(a));
        return 'registered';
      } catch (error) { return 'refused'; })"),
            json("refused"));
  ASSERT_TRUE(d().bridge->press_shortcut());
  json toggled;
  ASSERT_TRUE(spin_until([&] {
    toggled = d().run("main", "return window.toggled;");
    return !toggled.empty();
  }));
  EXPECT_EQ(toggled, json({"CommandOrControl+Nonconvert"}));
  EXPECT_EQ(d().run("main", R"(
      await window.voxtari.globalShortcut.unregister('CommandOrControl+Nonconvert');
      return true;)"),
            json(true));
}

TEST_F(Shell, PagesCannotLeaveOurOriginOrOpenWindowsInside) {
  d().run("main", "window.location.href = '" + d().elsewhere.url("/away") + "'; return true;");
  d().run("main", "window.open('file:///etc/passwd'); return true;");
  spin_for(1s);
  EXPECT_STREQ(webkit_web_view_get_uri(d().shell->web_view("main")), "voxtari://app/index.html");
  EXPECT_EQ(d().run("main", "return document.querySelector('p').textContent;"),
            json("test main page"));
  EXPECT_EQ(d().run("main", "return typeof window.voxtari.invoke;"), json("function"));
  EXPECT_EQ(d().elsewhere.paths(), std::vector<std::string>{});
}

// The page's policy: scripts only from our own pages, no inline script or
// handler, connections to our pages and the account service alone. The page
// world has no way to the message handler but the page interface.
TEST_F(Shell, PagesRunOnlyOurScriptsAndReachOnlyTheAccountService) {
  EXPECT_EQ(d().run("main", R"(
      return [window.pageScriptRan === true, window.inlineScriptRan === true,
              window.inlineHandlerRan === true, typeof window.webkit?.messageHandlers?.voxtari];)"),
            json({true, false, false, "undefined"}));
  const std::string fetch = R"(
      try { return (await fetch(url)).status; } catch (error) { return 'refused'; })";
  EXPECT_EQ(
      d().run("main", "const url = '" + d().account_service.url("/rest/v1/usage") + "';" + fetch),
      json(200));
  EXPECT_EQ(d().run("main", "const url = '" + d().elsewhere.url("/data") + "';" + fetch),
            json("refused"));
  EXPECT_EQ(d().account_service.paths(), std::vector<std::string>{"/rest/v1/usage"});
  EXPECT_EQ(d().elsewhere.paths(), std::vector<std::string>{});
}

// A script in any kind of subframe of our page tries to post to the bridge,
// through its own window and through its parent and top. None of it may
// arrive. A frame that loads runs probe.js, which reports what it could
// reach; a frame with a source of its own is refused by the page's policy;
// srcdoc content is refused by the navigation lock and leaves the frame blank.
TEST_F(Shell, NoSubframeCanPostToTheBridge) {
  enum class Outcome { probe_ran, refused_by_policy, stays_blank };
  const std::string probe = "voxtari://app/probe.js";
  const struct {
    const char* name;
    std::string make;  // gives `frame` its content once it is in the page
    Outcome outcome;
  } cases[] = {
      {"about:blank",
       R"(const script = frame.contentDocument.createElement('script');
          script.src = ')" +
           probe + R"('; script.dataset.frame = 'about:blank';
          frame.contentDocument.body.appendChild(script);
          // The top page's own script through the subframe's window.
          try {
            frame.contentWindow.webkit.messageHandlers.voxtari.postMessage(
                JSON.stringify({ id: 1, kind: 'emit', event: 'probe', payload: 'contentWindow' }));
          } catch (error) {})",
       Outcome::probe_ran},
      {"srcdoc", "frame.srcdoc = '<script src=\"" + probe + "\" data-frame=\"srcdoc\"></script>';",
       Outcome::stays_blank},
      {"data:",
       "frame.src = 'data:text/html,' + encodeURIComponent('<script src=\"" + probe +
           "\" data-frame=\"data\"></script>');",
       Outcome::refused_by_policy},
      {"blob:",
       "frame.src = URL.createObjectURL(new Blob(['<script src=\"" + probe +
           "\" data-frame=\"blob\"></script>'], { type: 'text/html' }));",
       Outcome::refused_by_policy},
      {"our own scheme", "frame.src = 'voxtari://app/frame.html';", Outcome::refused_by_policy},
      {"loopback http", "frame.src = '" + d().elsewhere.url("/frame.html") + "';",
       Outcome::refused_by_policy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d().messages.clear();
    ASSERT_EQ(d().run("main", R"(
        window.probeReports = [];
        window.violations = [];
        if (!window.watchingViolations) {
          window.watchingViolations = true;
          document.addEventListener('securitypolicyviolation', (event) =>
              window.violations.push(event.effectiveDirective));
        }
        document.querySelectorAll('iframe').forEach((old) => old.remove());
        const frame = document.createElement('iframe');
        document.body.appendChild(frame);
        )" + c.make + R"(
        return true;)"),
              json(true));
    switch (c.outcome) {
      case Outcome::probe_ran: {
        json reports;
        ASSERT_TRUE(spin_until([&] {
          reports = d().run("main", "return window.probeReports;");
          return !reports.empty();
        })) << "the probe did not run";
        EXPECT_EQ(
            reports[0]["report"],
            json({{"own", "unreachable"}, {"parent", "unreachable"}, {"top", "unreachable"}}));
        break;
      }
      case Outcome::refused_by_policy:
        EXPECT_TRUE(spin_until([&] {
          return d().run("main", "return window.violations;") == json({"frame-src"});
        })) << d().run("main", "return window.violations;");
        break;
      case Outcome::stays_blank:
        spin_for(1s);
        EXPECT_EQ(d().run("main", "return document.querySelector('iframe').contentDocument.URL;"),
                  json("about:blank"));
        break;
    }
    if (c.outcome != Outcome::probe_ran) {
      EXPECT_EQ(d().run("main", "return window.probeReports;"), json::array());
    }
    // A message of the top page's after a pause: whatever a frame posted
    // before it has arrived by the time it does.
    spin_for(300ms);
    ASSERT_EQ(d().run("main", "await window.voxtari.event.emit('sentinel', null); return true;"),
              json(true));
    ASSERT_FALSE(d().messages.empty());
    for (const std::string& message : d().messages)
      EXPECT_EQ(message.find("probe"), std::string::npos) << message;
  }
  EXPECT_EQ(d().elsewhere.paths(), std::vector<std::string>{});
}

TEST_F(Shell, UnknownPathsAreNotFoundAndPagesHaveTheirTypes) {
  EXPECT_EQ(d().run("main", R"(
      const missing = await fetch('/assets/missing.js');
      const page = await fetch('/overlay.html');
      return [missing.status, page.status, page.headers.get('content-type')];)"),
            json({404, 200, "text/html"}));
}

// Whatever the engine draws itself (a <select>'s open list, scroll bars) takes
// the dark variant only when the page is told that the theme is dark.
TEST_F(Shell, PagesAreToldThatTheThemeIsDark) {
  for (const char* label : {"main", "overlay"})
    EXPECT_EQ(d().run(label, "return matchMedia('(prefers-color-scheme: dark)').matches;"),
              json(true))
        << label;
}

}  // namespace

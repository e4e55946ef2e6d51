// The overlay pill on a Wayland desktop (headless sway): pinned to the
// output's bottom-right corner, above the other windows, never taking the
// keyboard from the application being dictated into, and still clicked and
// dragged. Read from the compositor's own screenshots, with a virtual
// pointer and keyboard as the user's hands.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scripted_commands.h"
#include "shell/linux/gtk_shell.h"
#include "shell/page_bridge.h"
#include "shell/page_policy.h"
#include "shell/page_table.h"

namespace voxtari::shell {
std::span<const EmbeddedFile> embedded_shell_assets();
std::span<const EmbeddedFile> embedded_pages();
std::span<const EmbeddedFile> embedded_test_pages();
}  // namespace voxtari::shell

namespace {

using namespace voxtari;
using namespace voxtari::shell;
using nlohmann::json;
using namespace std::chrono_literals;

class QuietConsole : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view line) override {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
  }
};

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

// The program's overlay definition; the main window shows a plain white page.
constexpr WindowDefinition kWindows[] = {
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
     /*created_at_first_show=*/true},
};
constexpr int kOutputWidth = 1920, kOutputHeight = 1080;

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// Runs a command line and gives back whether it exited with 0.
bool run_command(const std::string& command) {
  gint status = -1;
  GError* error = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << command << ": " << error->message;
    g_clear_error(&error);
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

// Where the pill's window is on the screen, from a screenshot of the
// output: the rows and columns with more than a few pixels of the pill's
// background (as is, or lit by the pointer above it), which stops one pixel
// short of the window's edges, where the border is. A stray pixel of that
// colour (the pointer's own shading, say) does not count.
std::optional<Rect> find_pill() {
  const std::string shot = (std::filesystem::temp_directory_path() /
                            ("voxtari-overlay-" + std::to_string(::getpid()) + ".png"))
                               .string();
  if (!run_command("grim " + shot)) return std::nullopt;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
  std::filesystem::remove(shot);
  if (!image) return std::nullopt;
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::vector<int> rows(height), columns(width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const auto near = [p](int r, int g, int b) {
        return std::abs(p[0] - r) <= 4 && std::abs(p[1] - g) <= 4 && std::abs(p[2] - b) <= 4;
      };
      if (near(0x18, 0x18, 0x1b) || near(0x1f, 0x1f, 0x23)) ++rows[y], ++columns[x];
    }
  g_object_unref(image);
  constexpr int kFew = 10;
  const auto first = [](const std::vector<int>& counts) {
    for (size_t i = 0; i < counts.size(); ++i)
      if (counts[i] > kFew) return static_cast<int>(i);
    return -1;
  };
  const auto last = [](const std::vector<int>& counts) {
    for (size_t i = counts.size(); i-- > 0;)
      if (counts[i] > kFew) return static_cast<int>(i);
    return -1;
  };
  const int left = first(columns), top = first(rows);
  if (left < 0 || top < 0) return std::nullopt;
  return Rect{left - 1, top - 1, last(columns) - left + 3, last(rows) - top + 3};
}

// A mouse plugged into the seat for the test's lifetime (tests/wayland/virtual_pointer).
class Pointer {
 public:
  bool start() {
    GError* error = nullptr;
    process_ =
        g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                       G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                         &error, VOXTARI_VIRTUAL_POINTER, std::to_string(kOutputWidth).c_str(),
                         std::to_string(kOutputHeight).c_str(), nullptr);
    if (!process_) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
      return false;
    }
    input_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    return read_line() == "ready";
  }
  ~Pointer() {
    if (!process_) return;
    g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(input_);
    g_object_unref(process_);
  }
  // Each returns once the compositor has handled it; the test's own
  // windows see the result when the main loop next runs.
  bool move(int x, int y) { return say("move " + std::to_string(x) + " " + std::to_string(y)); }
  bool press() { return say("press"); }
  bool release() { return say("release"); }
  bool click(int x, int y) {
    return move(x, y) && settle() && press() && settle() && release() && settle();
  }

 private:
  bool settle() {
    spin_for(100ms);
    return true;
  }
  bool say(const std::string& command) {
    const std::string line = command + "\n";
    if (!g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), line.data(), line.size(),
                                   nullptr, nullptr, nullptr))
      return false;
    return read_line() == "ok";
  }
  std::string read_line() {
    gchar* line = g_data_input_stream_read_line_utf8(input_, nullptr, nullptr, nullptr);
    std::string text = line ? line : "";
    g_free(line);
    return text;
  }
  GSubprocess* process_ = nullptr;
  GDataInputStream* input_ = nullptr;
};

struct Desktop {
  QuietConsole console;
  fakes::ScriptedCommands commands;
  std::vector<EmbeddedFile> pages;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<PageBridge> bridge;
  Pointer pointer;
  std::filesystem::path data = std::filesystem::temp_directory_path() /
                               ("voxtari-overlay-test-" + std::to_string(::getpid()));

  // pinned: the layer shell's corner; otherwise an ordinary window, as on
  // compositors without the layer shell.
  bool start(bool pinned) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // The program's own overlay page, beside a plain main page.
    for (const EmbeddedFile& file : embedded_test_pages())
      if (file.path == "/index.html") pages.push_back(file);
    for (const EmbeddedFile& file : embedded_pages())
      if (file.path != "/index.html") pages.push_back(file);
    const PageTable assets(embedded_shell_assets());
    auto script = assets.find("/shell/page_interface.js");
    auto channel = assets.find("/shell/page_channel.js");
    auto policy = assets.find("/shell/page_policy.csp");
    // By name: a field added in between must not take another's value.
    auto shell_or = GtkShell::create(
        {.windows = kWindows,
         .pages = pages,
         .page_interface_script = script->content,
         .page_channel_script = channel->content,
         .content_security_policy = page_content_security_policy(policy->content, ""),
         .icon_png = {},
         .data_directory = (data / "data").string(),
         .cache_directory = (data / "cache").string(),
         .pin_to_corner_on_wayland = pinned},
        console);
    if (!shell_or) return false;
    shell = std::move(*shell_or);
    bridge = std::make_unique<PageBridge>(*shell, nullptr, commands, gtk_post_to_main(), console);
    shell->set_message_handler(
        [this](std::string_view label, std::string_view uri, std::string_view text) {
          bridge->receive(label, uri, text);
        });
    if (!shell->open_windows() || !pointer.start()) return false;
    // The pill is made at its first show, by each test's own.
    return spin_until([this] { return loaded("main"); }, 30s) &&
           run("main", "document.body.textContent = ''; return true;") == json(true);
  }
  ~Desktop() { std::filesystem::remove_all(data); }

  bool loaded(std::string_view label) {
    WebKitWebView* view = shell->web_view(label);
    return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view);
  }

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

  // Restore requests the pill has sent, as the main page hears them.
  json restores() { return run("main", "return window.restores;"); }
};

// One shell per process: run one of the suites below at a time.
Desktop* desktop = nullptr;

template <bool kPinned>
class OverlayOn : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) return;
    desktop = new Desktop;
    if (!desktop->start(kPinned)) {
      delete desktop;
      desktop = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK"))
      GTEST_SKIP() << "needs the Wayland test desktop (scripts/with-wayland)";
    ASSERT_NE(desktop, nullptr) << "the shell did not start";
    ASSERT_EQ(d().run("main", R"(
        window.restores = window.restores || [];
        if (!window.listening) {
          window.listening = true;
          await window.voxtari.event.listen('overlay-restore', () => window.restores.push(1));
        }
        window.restores.length = 0;
        await (await window.voxtari.window.get('overlay')).show();
        return true;)"),
              json(true));
  }
  void TearDown() override {
    if (desktop)
      d().run("main", "await (await window.voxtari.window.get('overlay')).hide(); return true;");
  }
  Desktop& d() { return *desktop; }

  // Where the pill is once it has stopped changing.
  std::optional<Rect> settled_pill() {
    std::optional<Rect> last, now;
    spin_until([&] {
      last = now;
      spin_for(200ms);
      now = find_pill();
      return now && now == last;
    });
    return now;
  }
};

using PinnedOverlay = OverlayOn<true>;

const Rect kCorner{kOutputWidth - 20 - 180, kOutputHeight - 20 - 44, 180, 44};

TEST_F(PinnedOverlay, SitsInTheBottomRightCornerAboveTheWindowsAndAClickRestores) {
  EXPECT_EQ(settled_pill(), kCorner);
  ASSERT_TRUE(d().pointer.click(kCorner.x + 90, kCorner.y + 22));
  EXPECT_TRUE(spin_until([&] { return d().restores().size() == 1; })) << d().restores();
}

TEST_F(PinnedOverlay, NeverTakesTheKeyboardFromTheFocusedApplication) {
  // The application being dictated into, tiled beside the main window.
  GtkWidget* target = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* field = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(target), field);
  gtk_widget_show_all(target);
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(target)); }))
      << "the field's window never got the keyboard focus";

  ASSERT_EQ(d().run("main",
                    "await (await window.voxtari.window.get('overlay')).hide(); "
                    "await (await window.voxtari.window.get('overlay')).show(); return true;"),
            json(true));
  ASSERT_TRUE(settled_pill());
  ASSERT_TRUE(d().pointer.click(kCorner.x + 90, kCorner.y + 22));
  // The first key of a fresh virtual keyboard can be lost: it starts late.
  ASSERT_TRUE(run_command("wtype -s 300 voxtari"));
  EXPECT_TRUE(spin_until([&] {
    return std::string(gtk_entry_get_text(GTK_ENTRY(field))) == "voxtari";
  })) << "the field got '"
      << gtk_entry_get_text(GTK_ENTRY(field)) << "'";
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(target)));
  gtk_widget_destroy(target);
  spin_for(300ms);
}

TEST_F(PinnedOverlay, DraggingMovesItWithThePointerAndTheDragsClickDoesNotRestore) {
  ASSERT_EQ(settled_pill(), kCorner);
  Pointer& pointer = d().pointer;
  int x = kCorner.x + 150, y = kCorner.y + 22;
  ASSERT_TRUE(pointer.move(x, y));
  spin_for(100ms);
  ASSERT_TRUE(pointer.press());
  spin_for(100ms);
  // Small steps, as a hand moves, 300 px left and 200 up in all.
  for (int step = 0; step < 50; ++step) {
    x -= 6, y -= 4;
    ASSERT_TRUE(pointer.move(x, y));
    spin_for(30ms);
  }
  spin_for(300ms);
  ASSERT_TRUE(pointer.release());
  const Rect moved{kCorner.x - 300, kCorner.y - 200, 180, 44};
  EXPECT_EQ(settled_pill(), moved);
  EXPECT_EQ(d().restores(), json::array());

  // It stays where it was put when shown again. As after a window
  // manager's move, the first click only ends the drag; the next restores.
  d().run("main", "await (await window.voxtari.window.get('overlay')).hide(); return true;");
  spin_for(300ms);
  d().run("main", "await (await window.voxtari.window.get('overlay')).show(); return true;");
  EXPECT_EQ(settled_pill(), moved);
  ASSERT_TRUE(pointer.click(moved.x + 90, moved.y + 22));
  spin_for(300ms);
  EXPECT_EQ(d().restores(), json::array());
  ASSERT_TRUE(pointer.click(moved.x + 90, moved.y + 22));
  EXPECT_TRUE(spin_until([&] { return d().restores().size() == 1; })) << d().restores();

  // Never off the output, however far it is dragged.
  x = moved.x + 90, y = moved.y + 22;
  ASSERT_TRUE(pointer.move(x, y));
  ASSERT_TRUE(pointer.press());
  spin_for(100ms);
  for (int step = 0; step < 40; ++step) {
    x += 50, y += 30;
    ASSERT_TRUE(pointer.move(std::min(x, kOutputWidth - 1), std::min(y, kOutputHeight - 1)));
    spin_for(30ms);
  }
  ASSERT_TRUE(pointer.release());
  EXPECT_EQ(settled_pill(), (Rect{kOutputWidth - 180, kOutputHeight - 44, 180, 44}));
}

using PlainOverlay = OverlayOn<false>;

// The size of the overlay's window, without sway's decorations, when sway
// has it floating.
std::optional<Size> floating_overlay_size() {
  gchar* out = nullptr;
  gint status = -1;
  if (!g_spawn_command_line_sync("swaymsg -r -t get_tree", &out, nullptr, &status, nullptr))
    return std::nullopt;
  const json tree = json::parse(out ? out : "", nullptr, false);
  g_free(out);
  std::optional<Size> found;
  const std::function<void(const json&)> visit = [&](const json& node) {
    if (!node.is_object()) return;
    if (node.value("name", "") == "Voxtari Overlay" && node.value("type", "") == "floating_con") {
      found = Size{node["window_rect"]["width"], node["window_rect"]["height"]};
    }
    for (const char* children : {"nodes", "floating_nodes"})
      if (node.contains(children))
        for (const json& child : node[children]) visit(child);
  };
  visit(tree);
  return found;
}

TEST_F(PlainOverlay, IsAFloatingWindowThatTheCompositorMovesWhenDragged) {
  std::optional<Size> window;
  std::optional<Rect> pill;
  ASSERT_TRUE(spin_until([&] { return (window = floating_overlay_size()).has_value(); }))
      << "the overlay is no floating window";
  EXPECT_EQ(window->width, 180);
  EXPECT_EQ(window->height, 44);
  ASSERT_TRUE(spin_until([&] { return (pill = find_pill()).has_value(); }));
  EXPECT_EQ(pill->width, 180);
  EXPECT_EQ(pill->height, 44);

  // Through the page's own drag: a press that moves more than 3 px asks for
  // the compositor's move, which then follows the pointer from where it is
  // (the first step is the page's, not the move's).
  Pointer& pointer = d().pointer;
  int x = pill->x + 90, y = pill->y + 22;
  ASSERT_TRUE(pointer.move(x, y));
  spin_for(100ms);
  ASSERT_TRUE(pointer.press());
  spin_for(100ms);
  ASSERT_TRUE(pointer.move(x - 6, y + 4));
  spin_for(500ms);
  for (int step = 0; step < 50; ++step) {
    x -= 6, y += 4;
    ASSERT_TRUE(pointer.move(x, y));
    spin_for(30ms);
  }
  ASSERT_TRUE(pointer.release());
  const Rect moved{pill->x - 294, pill->y + 196, 180, 44};
  EXPECT_EQ(settled_pill(), moved);
  EXPECT_EQ(d().restores(), json::array());

  ASSERT_TRUE(pointer.click(moved.x + 90, moved.y + 22));
  spin_for(300ms);
  ASSERT_TRUE(pointer.click(moved.x + 90, moved.y + 22));
  EXPECT_TRUE(spin_until([&] { return d().restores().size() == 1; })) << d().restores();
}

}  // namespace

#include "shell/linux/gtk_shell.h"

#include <gdk/gdkwayland.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/linux/corner_layer.h"
#include "shell/page_bridge.h"
#include "shell/page_origin.h"

namespace voxtari::shell {

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  const WindowDefinition* definition = nullptr;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  // Until its window is gone; a window made at its first show is alive from
  // the start, without a widget or view until then.
  bool alive = false;
  // For a window made at its first show: whether its page has loaded, and
  // the messages delivered to it before then, in order.
  bool page_loaded = false;
  std::vector<std::string> waiting;
  // The show or focus asked for before that page had loaded.
  std::optional<WindowOperation> once_loaded;
  // Set for a window pinned to its output's corner on Wayland.
  std::unique_ptr<CornerLayer> layer;
  // The last mouse press on the page, which a drag of the window continues:
  // on the screen and in the window.
  guint press_button = 0;
  gdouble press_x = 0, press_y = 0;
  gdouble press_window_x = 0, press_window_y = 0;
  guint32 press_time = GDK_CURRENT_TIME;
  // When its page's process ended lately, for telling a crash from a loop
  // of them.
  std::vector<gint64> page_process_ends;
};

namespace {

using Window = GtkShell::Window;

// The script world that alone holds the page message handler, and the DOM
// event that carries a request into it from the page's own world.
constexpr const char* kChannelWorld = "voxtari-channel";
constexpr std::string_view kRequestEvent = "voxtari-request";
constexpr const char* kHandlerName = "voxtari";
// How the channel script reaches that handler.
constexpr std::string_view kHandlerExpression = "window.webkit?.messageHandlers?.voxtari";

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value) || !window->alive) return;
  gchar* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(window->view);
  window->shell->receive_message(window, uri ? uri : "", text ? text : "");
  g_free(text);
}

// The page's own first paint, as a time since the epoch in milliseconds:
// the paint timing entry where the engine keeps one, else two animation
// frames after the document was parsed (the first of them has been painted).
constexpr const char* kFirstPaintProbe = R"js((() => {
  let reported = false;
  const report = (at) => {
    if (reported) return;
    reported = true;
    window.webkit.messageHandlers.voxtariFirstPaint.postMessage(String(Math.round(at)));
  };
  if ((PerformanceObserver.supportedEntryTypes || []).includes('paint')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) report(performance.timeOrigin + entry.startTime);
    }).observe({ type: 'paint', buffered: true });
  } else {
    addEventListener('DOMContentLoaded', () => requestAnimationFrame(() =>
      requestAnimationFrame(() => report(performance.timeOrigin + performance.now()))));
  }
})();)js";
constexpr const char* kFirstPaintHandler = "voxtariFirstPaint";

// Thread safety: main thread (a WebKit signal).
void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value) || !window->alive) return;
  gchar* text = jsc_value_to_string(value);
  window->shell->report_first_paint(window, text ? text : "");
  g_free(text);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target ? target : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // New windows never open inside the program; allowed links go to the
    // system's handler for them.
    if (may_open_externally(uri))
      g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // No frame, main or inner, may show anything but our own pages: other
  // content would share the view whose address vouches for page messages.
  if (!is_own_page(uri) && uri != "about:blank") {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->press_button = event->button;
  window->press_x = event->x_root;
  window->press_y = event->y_root;
  window->press_window_x = event->x;
  window->press_window_y = event->y;
  window->press_time = event->time;
  return FALSE;
}

// A drag of a pinned window is the shell's own, as a window manager's move
// is: the page sees none of its motion and not the release that ends it.
gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!window->layer || !window->layer->dragging()) return FALSE;
  window->layer->pointer_moved(event->x, event->y, event->time);
  return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->press_button = 0;
  if (!window->layer || !window->layer->dragging()) return FALSE;
  window->layer->button_released(event->x, event->y, event->time);
  return TRUE;
}

// Thread safety: main thread (a WebKit signal).
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_FINISHED && window->alive) window->shell->page_loaded(window);
}

// Thread safety: main thread (a WebKit signal).
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!window->alive) return;
  window->shell->page_process_ended(window, reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                ? "out of memory"
                                                : "ended");
}

// Keeps the overlay reachable: a position outside every monitor's work area
// (a display smaller than the position assumes) moves to the bottom-right
// corner of the work area, 20 px in.
void keep_on_screen(Window& window) {
  GtkWindow* gtk_window = GTK_WINDOW(window.widget);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(gtk_window, &x, &y);
  gtk_window_get_size(gtk_window, &width, &height);
  GdkDisplay* display = gtk_widget_get_display(window.widget);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    if (x >= area.x && y >= area.y && x + width <= area.x + area.width &&
        y + height <= area.y + area.height)
      return;
  }
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The corner where Wayland compositors with the layer shell show it too.
  constexpr int kMargin = CornerLayer::kMargin;
  gtk_window_move(gtk_window, area.x + area.width - width - kMargin,
                  area.y + area.height - height - kMargin);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // A hidden window that is shown again while still minimised comes out of
  // the withdrawn state straight into the iconic one; that is no minimise by
  // the user and must not hand over to the overlay a second time.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) &&
      !(event->changed_mask & GDK_WINDOW_STATE_WITHDRAWN))
    window->shell->report_window_event(window, WindowEvent::minimized);
  return FALSE;
}

void on_active_changed(GtkWindow* gtk_window, GParamSpec*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->report_window_event(
      window, gtk_window_is_active(gtk_window) ? WindowEvent::activated : WindowEvent::deactivated);
}

// The window manager's close button: the main window goes to the tray where
// the user wants that, instead of being destroyed.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->definition->label != "main" || !window->shell->closes_to_tray()) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->alive = false;
  window->shell->report_window_event(window, WindowEvent::destroyed);
  // Closing the main window ends the program: with only the hidden overlay
  // left, the user would have nothing to bring it back with.
  if (window->definition->label == "main") gtk_main_quit();
}

GdkPixbuf* load_icon(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// `script` with every `token` replaced by `code` as it stands.
std::string with_code(std::string script, std::string_view token, std::string_view code) {
  for (size_t at = script.find(token); at != std::string::npos;
       at = script.find(token, at + code.size()))
    script.replace(at, token.size(), code);
  return script;
}

// `script` with every `token` replaced by `value` as a JSON string.
std::string with_string(std::string script, std::string_view token, std::string_view value) {
  return with_code(std::move(script), token, page_message_text(nlohmann::json(value)));
}

// Adds a script for the top frame's page world, or with `world` for the top
// frame's script world of that name.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world = nullptr) {
  constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world
          ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// What WebKit keeps there, the pages' storage with the account client's
// session among it, is written with the process's umask: files 0644 in
// folders 0755 as a rule. A folder closed to others keeps all of it theirs
// whatever the modes below it; what an earlier run left open is narrowed
// too, once, when the folder is found open.
Result<void> make_private_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
    return failure(path + ": " + g_strerror(errno));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return failure(path + ": " + g_strerror(errno));
  if (!S_ISDIR(info.st_mode)) return failure(path + " is not a folder");
  if (info.st_uid != ::geteuid()) return failure(path + " belongs to another user");
  if ((info.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), 0700) != 0) return failure(path + ": " + g_strerror(errno));
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::recursive_directory_iterator at(path, ec), end; !ec && at != end; at.increment(ec)) {
    // Links are left as they are: narrowing one would narrow what it points at.
    if (at->is_symlink(ec)) continue;
    fs::permissions(at->path(), fs::perms::group_all | fs::perms::others_all,
                    fs::perm_options::remove, ec);
    if (ec) break;
  }
  if (ec) return failure(path + ": " + ec.message());
  return {};
}

}  // namespace

GtkShell::GtkShell(ShellConfig config, Console& console)
    : config_(std::move(config)), console_(console), pages_(config_.pages) {}

GtkShell::~GtkShell() {
  if (icon_) g_object_unref(icon_);
  if (settings_) g_object_unref(settings_);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellConfig config, Console& console) {
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(config), console));
  // The pages are dark; what GTK draws for them (the open list of a <select>, the
  // dialogs, the title bars) and what they are told of the theme follow suit.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  for (const std::string* folder :
       {&shell->config_.data_directory, &shell->config_.cache_directory})
    if (auto closed = make_private_folder(*folder); !closed)
      console.err("The web view's storage may be open to other users: " + closed.error());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", shell->config_.data_directory.c_str(), "base-cache-directory",
      shell->config_.cache_directory.c_str(), nullptr);
  if (!data) return failure("cannot create the web view's data store");
  shell->context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!shell->context_) return failure("cannot create the web context");

  // Local pages need no memory or back-forward caches.
  webkit_web_context_set_cache_model(shell->context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      shell->context_, std::string(kPageScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<GtkShell*>(data)->serve_page(request);
      },
      shell.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->context_);
  // Secure, so pages get the APIs of a secure context; CORS-enabled, so they
  // can call the account service.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kPageScheme).c_str());

  shell->settings_ = webkit_settings_new();
  // Two small pages need no GPU compositing, which would cost memory in the
  // web process for nothing.
  webkit_settings_set_hardware_acceleration_policy(shell->settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  shell->icon_ = load_icon(shell->config_.icon_png);
  return shell;
}

Result<void> GtkShell::open_windows() {
  for (const WindowDefinition& definition : config_.windows) {
    auto window = std::make_unique<Window>();
    window->shell = this;
    window->definition = &definition;
    window->alive = true;
    windows_.push_back(std::move(window));
    if (definition.created_at_first_show) continue;
    if (auto opened = open_window(windows_.back().get()); !opened) {
      windows_.pop_back();
      return opened;
    }
  }
  return {};
}

Result<void> GtkShell::open_window(Window* window) {
  const WindowDefinition& definition = *window->definition;

  // The message handler is registered in a script world of its own, not the
  // page's: every frame's page world, subframes included, would otherwise see
  // it as window.webkit.messageHandlers, and WebKit tells us the view that a
  // message came from but not the frame. Only the channel script, injected
  // into the top frame alone, runs in that world. What a same-origin subframe
  // could still do, call the top page's window.voxtari, needs a script of its
  // own in it, which the pages' policy and the navigation lock keep out.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string interface_script =
      with_string(with_string(config_.page_interface_script, "__VOXTARI_LABEL__", definition.label),
                  "__VOXTARI_REQUEST_EVENT__", kRequestEvent);
  add_top_frame_script(content, interface_script);
  add_top_frame_script(content,
                       with_string(with_code(config_.page_channel_script,
                                             "__VOXTARI_MESSAGE_HANDLER__", kHandlerExpression),
                                   "__VOXTARI_REQUEST_EVENT__", kRequestEvent),
                       kChannelWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), window);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, kHandlerName,
                                                                            kChannelWorld)) {
    g_object_unref(content);
    return failure("cannot register the page message handler");
  }

  if (config_.report_first_paint) {
    add_top_frame_script(content, kFirstPaintProbe);
    g_signal_connect(content,
                     (std::string("script-message-received::") + kFirstPaintHandler).c_str(),
                     G_CALLBACK(on_first_paint), window);
    webkit_user_content_manager_register_script_message_handler(content, kFirstPaintHandler);
  }

  // Later windows share the first one's web process: the pages are ours
  // and small, and every web process costs tens of megabytes. (A related
  // view gets settings of its own unless given some.)
  WebKitWebView* related = nullptr;
  for (const auto& other : windows_)
    if (other->alive && other->view) {
      related = other->view;
      break;
    }
  window->view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings_,
                             "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings_,
                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (!window->view) return failure("cannot create a web view");

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->widget = widget;
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, std::string(definition.title).c_str());
  gtk_window_set_default_size(gtk_window, definition.size.width, definition.size.height);
  gtk_window_set_resizable(gtk_window, definition.resizable);
  gtk_window_set_decorated(gtk_window, definition.decorated);
  gtk_window_set_keep_above(gtk_window, definition.always_on_top);
  if (definition.always_on_top) gtk_window_set_accept_focus(gtk_window, FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, definition.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, definition.skip_taskbar);
  if (!definition.resizable)
    gtk_widget_set_size_request(widget, definition.size.width, definition.size.height);
  if (definition.minimum_size) {
    GdkGeometry hints{};
    hints.min_width = definition.minimum_size->width;
    hints.min_height = definition.minimum_size->height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // A Wayland client cannot place its own window: a window with a position
  // of its own goes to the corner of the output through the layer shell
  // where the compositor has one, and elsewhere wherever the compositor puts
  // it.
  if (definition.position) {
    if (config_.pin_to_corner_on_wayland && CornerLayer::pin(gtk_window))
      window->layer = std::make_unique<CornerLayer>(gtk_window);
    else if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget)))
      gtk_window_move(gtk_window, definition.position->x, definition.position->y);
  }
  if (icon_) gtk_window_set_icon(gtk_window, icon_);
  if (definition.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(on_button_press), window);
  g_signal_connect(window->view, "button-release-event", G_CALLBACK(on_button_release), window);
  g_signal_connect(window->view, "motion-notify-event", G_CALLBACK(on_motion), window);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   window);
  if (definition.created_at_first_show)
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), window);
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget)))
    g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_active_changed), window);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), window);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), window);

  webkit_web_view_load_uri(window->view, page_uri(definition.page).c_str());
  gtk_widget_show(GTK_WIDGET(window->view));
  if (definition.visible && !(config_.start_hidden && definition.label == "main"))
    gtk_widget_show(widget);
  return {};
}

void GtkShell::serve_page(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<ServedFile> file;
  if (is_own_page(uri ? uri : "")) file = pages_.find(webkit_uri_scheme_request_get_path(request));

  GBytes* bytes =
      file ? g_bytes_new(file->content.data(), file->content.size()) : g_bytes_new(nullptr, 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const char* type = file ? file->mime_type.c_str() : "text/plain";
  webkit_uri_scheme_response_set_content_type(response, type);
  // Scripts read the type from the headers, not from the response's MIME type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  // A header, not a <meta> element: it holds from the first byte of the page
  // and can also forbid framing the page itself.
  if (!config_.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy",
                                config_.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (file)
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
  else
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::run() {
  gtk_main();
}

void GtkShell::quit() {
  gtk_main_quit();
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  for (const auto& window : windows_)
    if (window->alive && window->definition->label == label) return window.get();
  return nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  Window* window = find(label);
  return window ? window->view : nullptr;
}

GtkWindow* GtkShell::window(std::string_view label) const {
  Window* window = find(label);
  return window && window->widget ? GTK_WINDOW(window->widget) : nullptr;
}

void GtkShell::deliver(std::string_view label, const std::string& message) {
  Window* window = find(label);
  // A page not made yet starts from what it is told once shown.
  if (!window || !window->view) return;
  // The page's own listeners are in place once it has loaded: the status
  // that the main page sends right after showing the pill must wait for them.
  if (window->definition->created_at_first_show && !window->page_loaded) {
    window->waiting.push_back(message);
    return;
  }
  const std::string script = "window.__voxtariReceive && window.__voxtariReceive(" + message + ");";
  webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool GtkShell::has_window(std::string_view label) const {
  return find(label) != nullptr;
}

void GtkShell::for_each_window(const std::function<void(std::string_view)>& visit) const {
  for (const auto& window : windows_)
    if (window->alive) visit(window->definition->label);
}

Result<void> GtkShell::window_operation(std::string_view label, WindowOperation operation) {
  Window* window = find(label);
  if (!window) return failure("window not found: " + std::string(label));
  if (!window->widget) {
    // Never shown: nothing to hide, un-minimise or drag yet.
    if (operation != WindowOperation::show && operation != WindowOperation::set_focus) {
      if (operation == WindowOperation::start_dragging) return failure("no mouse button is down");
      return {};
    }
    if (auto made = open_window(window); !made) return made;
  }
  // Such a window goes on screen once its page has loaded, as one made at
  // start does: mapped before that, its first paint sometimes came half a
  // second late.
  if (window->definition->created_at_first_show && !window->page_loaded) {
    switch (operation) {
      case WindowOperation::show:
      case WindowOperation::set_focus:
        window->once_loaded = operation;
        return {};
      case WindowOperation::hide:
        window->once_loaded.reset();
        return {};
      case WindowOperation::unminimize:
        return {};
      case WindowOperation::start_dragging:
        return failure("no mouse button is down");
    }
  }
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  switch (operation) {
    case WindowOperation::hide:
      gtk_widget_hide(window->widget);
      break;
    case WindowOperation::show:
      if (window->definition->position &&
          !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window->widget)))
        keep_on_screen(*window);
      gtk_widget_show(window->widget);
      break;
    case WindowOperation::unminimize:
      gtk_window_deiconify(gtk_window);
      break;
    case WindowOperation::set_focus:
      gtk_window_present(gtk_window);
      break;
    case WindowOperation::start_dragging:
      if (window->press_button == 0) return failure("no mouse button is down");
      if (window->layer) {
        window->layer->begin_drag(window->press_window_x, window->press_window_y);
        break;
      }
      // On Wayland the compositor moves the window; the position is then
      // ignored.
      gtk_window_begin_move_drag(gtk_window, static_cast<gint>(window->press_button),
                                 static_cast<gint>(window->press_x),
                                 static_cast<gint>(window->press_y), window->press_time);
      break;
  }
  return {};
}

void GtkShell::report_first_paint(Window* window, std::string_view epoch_ms) {
  console_.out("first paint: " + std::string(window->definition->label) + " " +
               std::string(epoch_ms));
}

void GtkShell::page_loaded(Window* window) {
  if (window->page_loaded) return;
  window->page_loaded = true;
  for (const std::string& message : std::exchange(window->waiting, {}))
    deliver(window->definition->label, message);
  if (const auto operation = std::exchange(window->once_loaded, std::nullopt))
    (void)window_operation(window->definition->label, *operation);
}

// The pages only show and ask: the back end (a transcription, the paste
// queue and the user's clipboard it holds) goes on without them, so a page
// whose process died is loaded again. Only a process that keeps dying ends
// the program, through the exit that lets that work finish.
void GtkShell::page_process_ended(Window* window, std::string_view why) {
  constexpr int kMostEnds = 3;
  constexpr gint64 kEndsWithinUs = 60 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  auto& ends = window->page_process_ends;
  std::erase_if(ends, [&](gint64 at) { return now - at > kEndsWithinUs; });
  ends.push_back(now);
  const std::string label(window->definition->label);
  if (static_cast<int>(ends.size()) > kMostEnds) {
    if (failed_) return;
    failed_ = true;
    console_.err("Voxtari failed while running: the page process of window " + label + " " +
                 std::string(why) + " again; ending");
    gtk_main_quit();
    return;
  }
  console_.err("The page process of window " + label + " " + std::string(why) +
               "; loading the page again");
  webkit_web_view_reload(window->view);
}

void GtkShell::receive_message(Window* window, std::string_view uri, std::string_view message) {
  if (on_message_) on_message_(window->definition->label, uri, message);
}

void GtkShell::report_window_event(Window* window, WindowEvent event) {
  if (on_window_event_) on_window_event_(window->definition->label, event);
}

PostToMain gtk_post_to_main() {
  return [](std::function<void()> work) {
    auto* closure = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        closure, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
}

}  // namespace voxtari::shell

#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/result.h"
#include "shell/desktop.h"
#include "shell/embedded_file.h"
#include "shell/page_table.h"
#include "shell/shell_host.h"
#include "shell/window_definitions.h"
#include "shell/window_events.h"

namespace voxtari::shell {

struct ShellConfig {
  std::span<const WindowDefinition> windows;
  std::span<const EmbeddedFile> pages;
  // The page interface, injected at document start into the page's own
  // script world; "__VOXTARI_LABEL__" in it becomes the window's label as a
  // JSON string.
  std::string page_interface_script;
  // The page message handler's side of it, injected into a script world of
  // its own that alone can reach the handler. In both scripts,
  // "__VOXTARI_REQUEST_EVENT__" becomes the name of the DOM event that
  // carries a request from one to the other.
  std::string page_channel_script;
  // Sent with every page as its Content-Security-Policy; empty: none.
  std::string content_security_policy;
  std::span<const unsigned char> icon_png;
  // Where the web views keep local storage and caches between runs.
  std::string data_directory;
  std::string cache_directory;
  // Each page writes "first paint: {label} {epoch ms}" on standard output at
  // its first paint, as the page itself measures it (for the benchmarks).
  bool report_first_paint = false;
  // On Wayland, windows with a position go to the bottom-right corner of
  // their output as layer surfaces where the compositor has that protocol;
  // off, or without it, they are ordinary windows the compositor places.
  bool pin_to_corner_on_wayland = true;
  // The main window is created hidden (started into the tray).
  bool start_hidden = false;
};

// The window shell on GTK 3 + WebKitGTK: one web view per window, pages served
// from the compiled-in table under our own scheme, page messages handed to
// one handler, window events to another. Only the top frame of our own pages
// can send a message.
//
// Thread safety: main thread only (the GTK main loop), after gtk_init.
class GtkShell final : public WindowEngine {
 public:
  static Result<std::unique_ptr<GtkShell>> create(ShellConfig config, Console& console);
  ~GtkShell() override;

  void set_message_handler(MessageHandler handler) override { on_message_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override {
    on_window_event_ = std::move(handler);
  }

  // Asked when the user closes the main window: true hides it instead, and
  // the program goes on.
  void set_close_to_tray(std::function<bool()> wanted) override {
    close_to_tray_ = std::move(wanted);
  }
  bool closes_to_tray() const { return close_to_tray_ && close_to_tray_(); }
  // Before open_windows: the main window is created hidden.
  void set_start_hidden(bool hidden) override { config_.start_hidden = hidden; }

  // Creates the windows in their order, each loading its page; a window made
  // at its first show only takes its place in the order.
  Result<void> open_windows() override;

  // Runs the event loop until the main window has been destroyed or quit()
  // is called.
  void run() override;
  void quit() override;

  // Whether the loop ended because the pages' process kept failing: the
  // program then ends with status 1.
  bool failed() const override { return failed_; }

  // Null for a window that is gone or not made yet.
  WebKitWebView* web_view(std::string_view label) const;
  GtkWindow* window(std::string_view label) const;

  void deliver(std::string_view label, const std::string& message) override;
  bool has_window(std::string_view label) const override;
  void for_each_window(const std::function<void(std::string_view)>& visit) const override;
  Result<void> window_operation(std::string_view label, WindowOperation operation) override;

  // Answers a request for one of our pages.
  void serve_page(WebKitURISchemeRequest* request);

  struct Window;
  // Called by the signal handlers of a window.
  void receive_message(Window* window, std::string_view uri, std::string_view message);
  void report_window_event(Window* window, WindowEvent event);
  void report_first_paint(Window* window, std::string_view epoch_ms);
  void page_loaded(Window* window);
  // A window's page process ended: its page is loaded again in a new one,
  // and the program ends (through its usual exit) when that keeps failing.
  void page_process_ended(Window* window, std::string_view why);

 private:
  GtkShell(ShellConfig config, Console& console);
  Window* find(std::string_view label) const;
  // Makes the window's widget and web view and starts loading its page.
  Result<void> open_window(Window* window);

  ShellConfig config_;
  Console& console_;
  PageTable pages_;
  WebKitWebContext* context_ = nullptr;
  // One for every view, handed over as each is made: a view made later joins
  // a running web process, where a setting changed after the view exists
  // reaches a live page (switching compositing there crashes the process).
  WebKitSettings* settings_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  MessageHandler on_message_;
  WindowEventHandler on_window_event_;
  std::function<bool()> close_to_tray_;
  bool failed_ = false;
};

// Runs closures on the GTK main loop (g_idle_add_full; a closure that never
// runs is still freed).
//
// Thread safety: any thread.
PostToMain gtk_post_to_main();

}  // namespace voxtari::shell

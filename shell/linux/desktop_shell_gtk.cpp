#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/desktop_shell.h"
#include "shell/linux/gtk_shell.h"
#include "shell/linux/portal_global_shortcuts.h"
#include "shell/linux/state_follower.h"
#include "shell/linux/toggle_listener.h"
#include "shell/linux/tray_icon.h"
#include "shell/linux/x11_global_shortcuts.h"
#include "shell/page_bridge.h"
#include "shell/page_policy.h"
#include "shell/page_table.h"

namespace voxtari::shell {

// Must contain the four paths that run_desktop_shell looks up, or the program stops at start.
std::span<const EmbeddedFile> embedded_shell_assets();

namespace {

int fatal(Console& console, const std::string& text) {
  console.err("Voxtari failed while running: " + text);
  return 1;
}

// A request to end, from the session or a terminal: the loop ends as when
// the main window closes; a second one ends the wait for the work left.
gboolean on_end_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// Keeps the loop running, with the windows out of sight, while the
// back end finishes what it was doing: a transcription whose text is still
// to be pasted and kept, and the paste that gives the clipboard back.
void finish_work_before_exit(const DesktopShellSetup& setup, GtkShell& shell,
                             StateFollower& follower) {
  if (!setup.busy_at_exit || !setup.busy_at_exit()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(setup.exit_wait_limit);
  setup.console.err("Waiting up to " + std::to_string(seconds.count()) +
                    " s for the dictation under way before ending");
  shell.for_each_window([&shell](std::string_view label) {
    (void)shell.window_operation(label, WindowOperation::hide);
  });
  struct Wait {
    const DesktopShellSetup& setup;
    std::chrono::steady_clock::time_point deadline;
    bool over = false;
  } wait{setup, std::chrono::steady_clock::now() + setup.exit_wait_limit};
  constexpr guint kCheckIntervalMs = 50;
  const guint check = g_timeout_add(
      kCheckIntervalMs,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        if (wait->setup.busy_at_exit() && std::chrono::steady_clock::now() < wait->deadline)
          return G_SOURCE_CONTINUE;
        wait->over = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &wait);
  follower.wake();
  gtk_main();
  if (!wait.over) g_source_remove(check);
}

}  // namespace

void prepare_web_engine() {
  // The web processes inherit the environment, so they follow too.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

Result<DisplayProtocol> open_desktop_display() {
  // The paste queue opens X connections of its own while GTK runs;
  // Xlib must be told before any connection exists.
  XInitThreads();
  // Unlike gtk_init, this reports a missing display to the caller instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return failure("cannot open the display");
  GdkDisplay* display = gdk_display_get_default();
  // Asks what GDK really connected to, so a Wayland session run with GDK_BACKEND=x11 counts as
  // X11.
  if (GDK_IS_WAYLAND_DISPLAY(display)) return DisplayProtocol::wayland;
  if (GDK_IS_X11_DISPLAY(display)) return DisplayProtocol::x11;
  return DisplayProtocol::other;
}

bool desktop_offers_shortcut_portal() {
  return portal_global_shortcuts_available();
}

bool desktop_has_tray() {
  return status_notifier_watcher_present();
}

int run_desktop_shell(const DesktopShellSetup& setup) {
  const PageTable assets(embedded_shell_assets());
  auto script = assets.find("/shell/page_interface.js");
  auto channel = assets.find("/shell/page_channel.js");
  auto policy = assets.find("/shell/page_policy.csp");
  auto icon = assets.find("/resources/icons/voxtari-32.png");
  if (!script || !channel || !policy || !icon)
    return fatal(setup.console, "the shell's own files are missing");

  const std::string identifier(setup.identifier);
  ShellConfig config{
      setup.windows,
      setup.pages,
      script->content,
      channel->content,
      page_content_security_policy(policy->content, setup.account_service_url),
      std::span(reinterpret_cast<const unsigned char*>(icon->content.data()), icon->content.size()),
      std::string(g_get_user_data_dir()) + "/" + identifier,
      std::string(g_get_user_cache_dir()) + "/" + identifier,
  };
  // For bench/desktop_figures.sh, which compares the first paint with a bare
  // web view's.
  config.report_first_paint = std::getenv("VOXTARI_REPORT_FIRST_PAINT") != nullptr;
  auto shell = GtkShell::create(std::move(config), setup.console);
  if (!shell) return fatal(setup.console, shell.error());

  std::unique_ptr<ShortcutService> shortcuts;
  switch (setup.shortcuts) {
    case ShortcutBackend::x11:
      if (auto x11 = X11GlobalShortcuts::open())
        shortcuts = std::move(*x11);
      else
        setup.console.err("Global shortcuts are not available: " + x11.error());
      break;
    case ShortcutBackend::portal:
      shortcuts = make_portal_shortcut_service();
      break;
    case ShortcutBackend::none:
      break;
  }

  EmitEvent emit;  // filled once the bridge exists, before the follower's first wake
  StateFollower follower(setup.tick_hook, emit, setup.tick_interval, setup.tray_state);
  const WakingCommands commands(setup.commands, follower, gtk_post_to_main());
  PageBridge bridge(**shell, shortcuts.get(), commands, gtk_post_to_main(), setup.console);
  // The dictation's triggers go straight to the back end; the follower is
  // woken so that the tray shows the change at once.
  if (setup.press_dictation)
    bridge.handle_shortcuts_natively(
        [&setup, &follower] {
          setup.press_dictation();
          follower.wake();
        },
        [&setup, &follower] {
          if (setup.release_dictation) setup.release_dictation();
          follower.wake();
        });
  (*shell)->set_message_handler(
      [&bridge](std::string_view label, std::string_view uri, std::string_view text) {
        bridge.receive(label, uri, text);
      });
  emit = [&bridge](std::string_view event, const nlohmann::json& payload, std::string_view label) {
    bridge.emit(event, payload, label);
  };
  (*shell)->set_window_event_handler([&](std::string_view label, WindowEvent event) {
    if (setup.window_event_hook) setup.window_event_hook(label, event, emit);
  });

  std::unique_ptr<ToggleListener> toggle;
  if (!setup.instance_socket.empty()) {
    auto listening = ToggleListener::start(
        setup.instance_socket, [&bridge] { return bridge.press_shortcut(); }, setup.console);
    if (listening)
      toggle = std::move(*listening);
    else
      setup.console.err("The toggle command cannot reach this program: " + listening.error());
  }

  std::unique_ptr<TrayIcon> tray;
  if (setup.tray) {
    GtkShell& gtk_shell = **shell;
    auto created = TrayIcon::create({
        .toggle_recording =
            [&bridge, &setup] {
              if (auto pressed = bridge.press_shortcut(); !pressed)
                setup.console.err("The tray cannot start a recording: " + pressed.error());
            },
        .show_window =
            [&gtk_shell] {
              for (auto operation :
                   {WindowOperation::show, WindowOperation::unminimize, WindowOperation::set_focus})
                (void)gtk_shell.window_operation("main", operation);
            },
        .quit = [] { gtk_main_quit(); },
    });
    if (created) {
      tray = std::move(*created);
      follower.set_tray(tray.get());
      gtk_shell.set_close_to_tray([close = setup.close_to_tray] { return close && close->load(); });
      // Only with an icon to bring it back.
      gtk_shell.set_start_hidden(setup.start_hidden);
    } else {
      setup.console.err("The tray icon is not available: " + created.error());
    }
  }

  if (auto opened = (*shell)->open_windows(); !opened) return fatal(setup.console, opened.error());
  if (setup.setup_hook) setup.setup_hook(gtk_post_to_main(), emit);
  const guint end_signals[] = {g_unix_signal_add(SIGTERM, on_end_signal, nullptr),
                               g_unix_signal_add(SIGINT, on_end_signal, nullptr)};
  follower.wake();
  (*shell)->run();
  finish_work_before_exit(setup, **shell, follower);
  for (guint source : end_signals) g_source_remove(source);
  return (*shell)->failed() ? 1 : 0;
}

}  // namespace voxtari::shell

// The Linux desktop: GTK and WebKitGTK on X11 or Wayland, with the services
// the session offers (desktop_session.h), the tray through the session
// bus, and the toggle command's socket on the GLib main loop.
#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "shell/desktop.h"
#include "shell/linux/desktop_session.h"
#include "shell/linux/gtk_shell.h"
#include "shell/linux/portal_global_shortcuts.h"
#include "shell/linux/toggle_listener.h"
#include "shell/linux/tray_icon.h"
#include "shell/linux/x11_global_shortcuts.h"

namespace voxtari::shell {
namespace {

// Holds what the desktop serves for as long as its owner keeps this.
template <typename Held>
class Holding final : public Activity {
 public:
  explicit Holding(std::unique_ptr<Held> held) : held_(std::move(held)) {}

 private:
  std::unique_ptr<Held> held_;
};

// A repeating GLib timeout, removed with this unless it removed itself.
class RepeatingTimeout final : public Activity {
 public:
  RepeatingTimeout(std::chrono::milliseconds interval, std::function<bool()> tick)
      : tick_(std::move(tick)),
        id_(g_timeout_add(static_cast<guint>(interval.count()), on_timeout, this)) {}
  ~RepeatingTimeout() override {
    if (id_) g_source_remove(id_);
  }
  RepeatingTimeout(const RepeatingTimeout&) = delete;
  RepeatingTimeout& operator=(const RepeatingTimeout&) = delete;

 private:
  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<RepeatingTimeout*>(data);
    if (self->tick_()) return G_SOURCE_CONTINUE;
    self->id_ = 0;
    return G_SOURCE_REMOVE;
  }

  std::function<bool()> tick_;
  guint id_;
};

// SIGTERM and SIGINT, delivered on the main loop.
class EndRequests final : public Activity {
 public:
  explicit EndRequests(std::function<void()> asked)
      : asked_(std::move(asked)),
        sources_{g_unix_signal_add(SIGTERM, on_signal, this),
                 g_unix_signal_add(SIGINT, on_signal, this)} {}
  ~EndRequests() override {
    for (guint source : sources_) g_source_remove(source);
  }
  EndRequests(const EndRequests&) = delete;
  EndRequests& operator=(const EndRequests&) = delete;

 private:
  static gboolean on_signal(gpointer data) {
    static_cast<EndRequests*>(data)->asked_();
    return G_SOURCE_CONTINUE;
  }

  std::function<void()> asked_;
  guint sources_[2];
};

class LinuxDesktop final : public Desktop {
 public:
  LinuxDesktop(DesktopSession session, bool tray)
      : session_(session), tray_(tray), paster_(make_paster(session)) {}

  std::string description() const override { return describe_desktop_session(session_); }
  std::shared_ptr<platform::ClipboardPaster> paster() override { return paster_; }
  std::unique_ptr<platform::SecretStore> secret_store() override {
    return platform::make_system_secret_store();
  }
  bool has_tray() const override { return tray_; }

  Result<std::unique_ptr<WindowEngine>> create_window_engine(WindowEngineConfig config,
                                                             Console& console) override {
    ShellConfig shell{
        config.windows,
        config.pages,
        std::move(config.page_interface_script),
        std::move(config.page_channel_script),
        std::move(config.content_security_policy),
        config.icon_png,
        std::string(g_get_user_data_dir()) + "/" + config.identifier,
        std::string(g_get_user_cache_dir()) + "/" + config.identifier,
    };
    shell.report_first_paint = config.report_first_paint;
    VOXTARI_TRY(made, GtkShell::create(std::move(shell), console));
    return std::unique_ptr<WindowEngine>(std::move(*made));
  }

  Result<std::unique_ptr<ShortcutService>> open_shortcut_service() override {
    switch (session_.shortcut) {
      case ShortcutBackend::x11: {
        VOXTARI_TRY(x11, X11GlobalShortcuts::open());
        return std::unique_ptr<ShortcutService>(std::move(*x11));
      }
      case ShortcutBackend::portal:
        return make_portal_shortcut_service();
      case ShortcutBackend::none:
        break;
    }
    return std::unique_ptr<ShortcutService>();
  }

  Result<std::unique_ptr<Activity>> listen_for_toggle(const std::filesystem::path& channel,
                                                      std::function<Result<void>()> press,
                                                      Console& console) override {
    VOXTARI_TRY(listening, ToggleListener::start(channel, std::move(press), console));
    return std::unique_ptr<Activity>(
        std::make_unique<Holding<ToggleListener>>(std::move(*listening)));
  }

  Result<std::unique_ptr<Tray>> create_tray(TrayMenuActions actions) override {
    VOXTARI_TRY(made, TrayIcon::create(std::move(actions)));
    return std::unique_ptr<Tray>(std::move(*made));
  }

  PostToMain post_to_main() override { return gtk_post_to_main(); }

  std::unique_ptr<Activity> repeat_every(std::chrono::milliseconds interval,
                                         std::function<bool()> tick) override {
    return std::make_unique<RepeatingTimeout>(interval, std::move(tick));
  }

  std::unique_ptr<Activity> on_end_request(std::function<void()> asked) override {
    return std::make_unique<EndRequests>(std::move(asked));
  }

 private:
  DesktopSession session_;
  bool tray_;
  std::shared_ptr<platform::ClipboardPaster> paster_;
};

DisplayProtocol connect_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_WAYLAND_DISPLAY(display)) return DisplayProtocol::wayland;
  if (GDK_IS_X11_DISPLAY(display)) return DisplayProtocol::x11;
  return DisplayProtocol::other;
}

}  // namespace

void prepare_desktop() {
  // The web processes inherit the environment, so they follow too: no
  // DMA-BUF renderer, whose graphics set-up costs the program and its page
  // process about 10 MB for pages that are drawn without the GPU anyway.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

Result<std::unique_ptr<Desktop>> open_desktop(Console& console) {
  // The paste queue opens X connections of its own while GTK runs;
  // Xlib must be told before any connection exists.
  XInitThreads();
  if (!gtk_init_check(nullptr, nullptr)) return failure("cannot open the display");
  const DisplayProtocol display = connect_display();
  const char* x_display = std::getenv("DISPLAY");
  SessionFacts facts = probe_session_facts(display, x_display && *x_display);
  facts.shortcut_portal =
      display == DisplayProtocol::wayland && portal_global_shortcuts_available();
  auto desktop = std::make_unique<LinuxDesktop>(choose_desktop_session(facts),
                                                status_notifier_watcher_present());
  console.err(desktop->description());
  return std::unique_ptr<Desktop>(std::move(desktop));
}

}  // namespace voxtari::shell

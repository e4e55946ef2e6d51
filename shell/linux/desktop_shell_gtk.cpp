#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "shell/desktop_shell.h"
#include "shell/linux/gtk_shell.h"
#include "shell/linux/x11_global_shortcuts.h"
#include "shell/page_bridge.h"
#include "shell/page_policy.h"
#include "shell/page_table.h"

namespace voxtari::shell {

std::span<const EmbeddedFile> embedded_shell_assets();

namespace {

int fatal(Console& console, const std::string& text) {
  console.err("Voxtari failed while running: " + text);
  return 1;
}

}  // namespace

int run_desktop_shell(const DesktopShellSetup& setup) {
  // The paste queue opens X connections of its own while GTK runs;
  // Xlib must be told before any connection exists.
  XInitThreads();
  if (!gtk_init_check(nullptr, nullptr)) return fatal(setup.console, "cannot open the display");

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
  auto shell = GtkShell::create(std::move(config), setup.console);
  if (!shell) return fatal(setup.console, shell.error());

  std::unique_ptr<ShortcutService> shortcuts;
  if (auto x11 = X11GlobalShortcuts::open()) {
    shortcuts = std::move(*x11);
  } else {
    setup.console.err("Global shortcuts are not available: " + x11.error());
  }

  PageBridge bridge(**shell, shortcuts.get(), setup.commands, gtk_post_to_main(), setup.console);
  (*shell)->set_message_handler(
      [&bridge](std::string_view label, std::string_view uri, std::string_view text) {
        bridge.receive(label, uri, text);
      });
  const EmitEvent emit = [&bridge](std::string_view event, const nlohmann::json& payload,
                                   std::string_view label) { bridge.emit(event, payload, label); };
  (*shell)->set_window_event_handler([&](std::string_view label, WindowEvent event) {
    if (setup.window_event_hook) setup.window_event_hook(label, event, emit);
  });

  if (auto opened = (*shell)->open_windows(); !opened) return fatal(setup.console, opened.error());
  if (setup.setup_hook) setup.setup_hook(gtk_post_to_main());
  (*shell)->run();
  return 0;
}

}  // namespace voxtari::shell

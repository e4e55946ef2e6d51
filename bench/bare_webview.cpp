// The reference for the desktop figures: Voxtari's two pages in the same two
// windows, through the same window shell (same sizes, settings, web context
// and shared web process, same injected page interface), and nothing else:
// no microphone, no commands (the pages' requests go unanswered), no
// shortcuts, no toggle socket, no updater. What Voxtari costs beyond this is
// what the program adds to two web views.
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <string>

#include "app/window_table.h"
#include "core/console.h"
#include "shell/linux/gtk_shell.h"
#include "shell/page_policy.h"
#include "shell/page_table.h"

namespace voxtari::shell {
std::span<const EmbeddedFile> embedded_pages();
std::span<const EmbeddedFile> embedded_shell_assets();
}  // namespace voxtari::shell

int main() {
  using namespace voxtari;
  Console& console = process_console();
  if (!gtk_init_check(nullptr, nullptr)) {
    console.err("bare_webview: cannot open the display");
    return 1;
  }
  const shell::PageTable assets(shell::embedded_shell_assets());
  auto script = assets.find("/shell/page_interface.js");
  auto channel = assets.find("/shell/page_channel.js");
  auto policy = assets.find("/shell/page_policy.csp");
  auto icon = assets.find("/resources/icons/voxtari-32.png");
  if (!script || !channel || !policy || !icon) {
    console.err("bare_webview: the shell's own files are missing");
    return 1;
  }
  // Both windows made at start, as every WebKit program shows two pages: the
  // floor that Voxtari's pill, made only when first shown, is measured against.
  static std::array<shell::WindowDefinition, app::kWindows.size()> windows = app::kWindows;
  for (shell::WindowDefinition& window : windows) window.created_at_first_show = false;
  // Its own folders, so that it never reads what Voxtari stored.
  const std::string identifier = "voxtari-bare-webview";
  shell::ShellConfig config{
      windows,
      shell::embedded_pages(),
      script->content,
      channel->content,
      shell::page_content_security_policy(policy->content, VOXTARI_SUPABASE_URL),
      std::span(reinterpret_cast<const unsigned char*>(icon->content.data()), icon->content.size()),
      std::string(g_get_user_data_dir()) + "/" + identifier,
      std::string(g_get_user_cache_dir()) + "/" + identifier,
  };
  config.report_first_paint = std::getenv("VOXTARI_REPORT_FIRST_PAINT") != nullptr;
  auto bare = shell::GtkShell::create(std::move(config), console);
  if (!bare) {
    console.err("bare_webview: " + bare.error());
    return 1;
  }
  if (auto opened = (*bare)->open_windows(); !opened) {
    console.err("bare_webview: " + opened.error());
    return 1;
  }
  (*bare)->run();
  return 0;
}

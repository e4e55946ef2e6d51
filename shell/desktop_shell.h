#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/console.h"
#include "shell/command_handler.h"
#include "shell/embedded_file.h"
#include "shell/shell_host.h"
#include "shell/window_definitions.h"
#include "shell/window_events.h"

namespace voxtari::shell {

struct DesktopShellSetup {
  std::string_view identifier;  // names the per-user data folders
  std::span<const WindowDefinition> windows;
  std::span<const EmbeddedFile> pages;
  // The account service the pages talk to (its project URL), or empty; the
  // pages may reach its origin and no other.
  std::string_view account_service_url;
  const CommandHandler& commands;
  Console& console;
  // Called for every window event, with a way to emit events to the pages.
  std::function<void(std::string_view label, WindowEvent event, const EmitEvent& emit)>
      window_event_hook;
  // Called once on the main thread after the windows exist, with the way to
  // hand work back to the main thread.
  std::function<void(const PostToMain& post_to_main)> setup_hook;
};

// Runs the desktop: creates the windows in their order, serves the pages,
// connects them to the commands, events, window operations and global
// shortcuts, and runs the event loop on the calling thread until the main
// window is gone. Gives back the process's exit status; a fatal failure
// (no display, no web view) is reported on standard error and gives 1.
//
// Thread safety: the process's main thread, once.
int run_desktop_shell(const DesktopShellSetup& setup);

}  // namespace voxtari::shell

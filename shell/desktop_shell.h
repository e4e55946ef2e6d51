#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/result.h"
#include "shell/command_handler.h"
#include "shell/desktop.h"
#include "shell/embedded_file.h"
#include "shell/shell_host.h"
#include "shell/tray_state.h"
#include "shell/window_definitions.h"
#include "shell/window_events.h"

namespace voxtari::shell {

// Often enough that a user who just unplugged the microphone hears of it at
// once; a look is a few locked copies.
inline constexpr std::chrono::seconds kTrayWatchInterval{1};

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
  // hand work back to the main thread and the way to emit events to the
  // pages (main thread only, valid while the event loop runs).
  std::function<void(const PostToMain& post_to_main, const EmitEvent& emit)> setup_hook;
  // Called on the main thread every `tick_interval` while the back end is
  // not idle (`tray_state`) or a page's command is unanswered, with the way
  // to emit events to the pages; never when empty. An idle program ticks
  // not at all.
  std::function<void(const EmitEvent& emit)> tick_hook;
  std::chrono::milliseconds tick_interval{100};
  // The dictation's triggers, called on the main thread: the press of the
  // shortcut a page registered (and the tray's and the toggle command's
  // presses, which have no release) and the release of its keys. Unset: the
  // page that registered the shortcut is told instead.
  std::function<void()> press_dictation;
  std::function<void()> release_dictation;
  // Registered by the program itself, in accelerator form, when the engine
  // shows no main window: no page is there to register the user's keys.
  // Empty: none.
  std::string own_shortcut;
  // Also for an engine without a main window: turns an event meant for the
  // pages into a text for the tray's notification, or nothing (called on the
  // main thread with every event emitted).
  std::function<std::optional<std::string>(std::string_view event, const nlohmann::json& payload)>
      tray_notice;
  // Also for an engine without a main window: the transcription services
  // for the tray's menu (read on the main thread as it opens) and the
  // choice of one there, whose refusal the tray tells.
  std::function<std::vector<TrayChoice>()> tray_services;
  std::function<Result<void>(const std::string& id)> choose_service;
  // And the model of the engine on this computer, as the menu's line
  // (read as it opens) and its download, whose refusal the tray tells.
  std::function<std::optional<TrayModelLine>()> tray_local_model;
  std::function<Result<void>()> download_local_model;
  // Where the tray is all there is (no main window): asked on the main
  // thread every kTrayWatchInterval for the notices that have come up since
  // it was last asked (the microphone, the model, a full disk), each shown
  // in turn.
  std::function<std::vector<std::string>()> tray_watch;
  // Where `voxtari --toggle` reaches the running program; empty for nowhere.
  std::filesystem::path instance_socket;
  // Where the desktop has a tray: its icon follows `tray_state` (read on the main thread
  // whenever a command is sent or answered, and with every tick) and its menu presses the shortcut,
  // shows the main window or quits; closing the main window then hides it while `close_to_tray`
  // holds (read on the main thread), and `start_hidden` opens it hidden. Without a tray, closing
  // the main window ends the program.
  std::function<TrayState()> tray_state;
  std::shared_ptr<const std::atomic<bool>> close_to_tray;
  bool start_hidden = false;
  // Asked on the main thread once the program is told to end (the main
  // window closed, the tray's quit, SIGTERM or SIGINT): whether work that
  // must not be lost is still under way. The windows are then hidden and the
  // event loop runs on, the tray showing `tray_state`, until it says no, until
  // `exit_wait_limit` has passed or until the program is told to end again.
  // Where the desktop draws the pill itself: called once on the main thread
  // with it, to tell it the dictation's state from then on (it is gone once
  // run_desktop_shell returns). A click on it opens the tray's menu.
  std::function<void(std::weak_ptr<Pill> pill)> show_on_pill;
  std::function<bool()> busy_at_exit;
  std::chrono::milliseconds exit_wait_limit{30000};
};

// Runs the program's windows on `desktop`: creates the windows in their order, serves the pages,
// connects them to the commands, events, window operations and global shortcuts, listens for the
// toggle command, and runs the event loop on the calling thread until the
// main window is gone or the program is told to end (then for the work
// that `busy_at_exit` names). Gives back the process's exit status; a fatal
// failure (no web view, a page process that keeps dying) is reported on
// standard error and gives 1.
//
// Thread safety: the process's main thread, once.
int run_desktop_shell(Desktop& desktop, const DesktopShellSetup& setup);

}  // namespace voxtari::shell

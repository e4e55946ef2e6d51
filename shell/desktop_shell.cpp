// The program's windows on any desktop: the page bridge, the tray, the
// toggle command and the exit, wired once over the desktop's primitives.
#include "shell/desktop_shell.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "shell/page_bridge.h"
#include "shell/page_policy.h"
#include "shell/page_table.h"
#include "shell/state_follower.h"

namespace voxtari::shell {

std::span<const EmbeddedFile> embedded_shell_assets();

namespace {

int fatal(Console& console, const std::string& text) {
  console.err("Voxtari failed while running: " + text);
  return 1;
}

// Keeps the loop running, with the windows out of sight, while the back end
// finishes what it was doing: a transcription whose text is still to be
// pasted and kept, and the paste that gives the clipboard back. A second
// request to end stops the wait.
void finish_work_before_exit(const DesktopShellSetup& setup, Desktop& desktop, WindowEngine& engine,
                             StateFollower& follower) {
  // Without the hook, or with nothing under way, the windows are left alone and the program ends
  // at once.
  if (!setup.busy_at_exit || !setup.busy_at_exit()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(setup.exit_wait_limit);
  setup.console.err("Waiting up to " + std::to_string(seconds.count()) +
                    " s for the dictation under way before ending");
  engine.for_each_window([&engine](std::string_view label) {
    (void)engine.window_operation(label, WindowOperation::hide);
  });
  constexpr std::chrono::milliseconds kCheckInterval{50};
  const auto deadline = std::chrono::steady_clock::now() + setup.exit_wait_limit;
  // Work that ends after 120 ms is noticed at the third tick, about 150 ms in. Then, or once the
  // deadline has passed, quit() ends the second run of the loop and false stops the ticks.
  const auto check = desktop.repeat_every(kCheckInterval, [&setup, &engine, deadline] {
    if (setup.busy_at_exit() && std::chrono::steady_clock::now() < deadline) return true;
    engine.quit();
    return false;
  });
  follower.wake();
  // The caller still holds its end-request activity here, so another request calls quit() and ends
  // this run early.
  engine.run();
}

}  // namespace

// Only missing assets, a failed window engine or windows that do not open end the start with
// status 1. Shortcuts, toggle command, tray and pill are each optional: their failure is written
// to the console and the rest goes on.
int run_desktop_shell(Desktop& desktop, const DesktopShellSetup& setup) {
  const PageTable assets(embedded_shell_assets());
  auto script = assets.find("/shell/page_interface.js");
  auto channel = assets.find("/shell/page_channel.js");
  auto policy = assets.find("/shell/page_policy.csp");
  auto icon = assets.find("/resources/icons/voxtari-32.png");
  if (!script || !channel || !policy || !icon)
    return fatal(setup.console, "the shell's own files are missing");

  // The icon is passed as a span over the embedded bytes, not as a copy, while the scripts and the
  // policy become strings of the config's own.
  WindowEngineConfig config{
      setup.windows,
      setup.pages,
      script->content,
      channel->content,
      page_content_security_policy(policy->content, setup.account_service_url),
      std::span(reinterpret_cast<const unsigned char*>(icon->content.data()), icon->content.size()),
      std::string(setup.identifier),
  };
  // For bench/desktop_figures.sh, which compares the first paint with a bare
  // web view's.
  config.report_first_paint = std::getenv("VOXTARI_REPORT_FIRST_PAINT") != nullptr;
  auto created = desktop.create_window_engine(std::move(config), setup.console);
  if (!created) return fatal(setup.console, created.error());
  WindowEngine& engine = **created;

  // Stays null both when the desktop has no shortcuts, which is no error, and when opening them
  // failed; the bridge is handed the null pointer in either case.
  std::unique_ptr<ShortcutService> shortcuts;
  if (auto opened = desktop.open_shortcut_service())
    shortcuts = std::move(*opened);
  else
    setup.console.err("Global shortcuts are not available: " + opened.error());

  EmitEvent emit;  // filled once the bridge exists, before the follower's first wake
  // These objects form a circle: the commands need the follower, the bridge needs the commands,
  // and emit needs the bridge. Starting with an empty emit and assigning it below breaks it.
  StateFollower follower(desktop, setup.tick_hook, emit, setup.tick_interval, setup.tray_state);
  const WakingCommands commands(setup.commands, follower, desktop.post_to_main());
  PageBridge bridge(engine, shortcuts.get(), commands, desktop.post_to_main(), setup.console);
  // The dictation's triggers go straight to the back end; the follower is
  // woken so that the tray shows the change at once.
  if (setup.press_dictation)
    bridge.handle_shortcuts_natively(
        [&setup, &follower] {
          // The press comes before the wake, so that the follower finds the new state.
          setup.press_dictation();
          follower.wake();
        },
        [&setup, &follower] {
          if (setup.release_dictation) setup.release_dictation();
          follower.wake();
        });
  engine.set_message_handler(
      [&bridge](std::string_view label, std::string_view uri, std::string_view text) {
        bridge.receive(label, uri, text);
      });
  // Null until create_tray succeeds. The callbacks capture the variable itself, so they see the
  // tray once it is there and must test for null before using it.
  std::unique_ptr<Tray> tray;
  emit = [&bridge, &engine, &tray, &setup](std::string_view event, const nlohmann::json& payload,
                                           std::string_view label) {
    bridge.emit(event, payload, label);
    // A notice stands in for the pages, so it is shown only when there is no main window.
    if (tray && setup.tray_notice && !engine.has_window("main"))
      if (auto notice = setup.tray_notice(event, payload)) tray->notify(*notice);
  };
  engine.set_window_event_handler([&](std::string_view label, WindowEvent event) {
    if (setup.window_event_hook) setup.window_event_hook(label, event, emit);
  });

  std::unique_ptr<Activity> toggle;
  if (!setup.instance_socket.empty()) {
    // The outcome of press_shortcut goes back to whoever ran the toggle command, so it is not
    // logged here.
    auto listening = desktop.listen_for_toggle(
        setup.instance_socket, [&bridge] { return bridge.press_shortcut(); }, setup.console);
    if (listening)
      toggle = std::move(*listening);
    else
      setup.console.err("The toggle command cannot reach this program: " + listening.error());
  }

  if (desktop.has_tray()) {
    auto made = desktop.create_tray({
        .toggle_recording =
            [&bridge, &setup] {
              if (auto pressed = bridge.press_shortcut(); !pressed)
                setup.console.err("The tray cannot start a recording: " + pressed.error());
            },
        .show_window =
            [&engine] {
              // Focus comes last, once the window is visible and no longer minimized.
              for (auto operation :
                   {WindowOperation::show, WindowOperation::unminimize, WindowOperation::set_focus})
                (void)engine.window_operation("main", operation);
            },
        .quit = [&engine] { engine.quit(); },
        .services = setup.tray_services,
        .choose_service =
            [&setup, &tray](const std::string& id) {
              if (!setup.choose_service) return;
              // A refusal is written to the console and also shown by the tray, as the user may
              // have no window to read it in.
              if (auto chosen = setup.choose_service(id); !chosen) {
                setup.console.err("The service cannot be chosen: " + chosen.error());
                if (tray) tray->notify("サービスを切り替えられません: " + chosen.error());
              }
            },
        .local_model = setup.tray_local_model,
        .download_local_model =
            [&setup, &tray] {
              if (!setup.download_local_model) return;
              if (auto started = setup.download_local_model(); !started) {
                setup.console.err("The model cannot be downloaded: " + started.error());
                if (tray) tray->notify("モデルをダウンロードできません: " + started.error());
              }
            },
    });
    if (made) {
      tray = std::move(*made);
      follower.set_tray(tray.get());
      // The flag is read at each close, so a change applies from the next one; a null pointer
      // means the window really closes. Both this and the hidden start are set before
      // open_windows, which creates the main window.
      engine.set_close_to_tray([close = setup.close_to_tray] { return close && close->load(); });
      // Only with an icon to bring it back.
      engine.set_start_hidden(setup.start_hidden);
    } else {
      setup.console.err("The tray icon is not available: " + made.error());
    }
  }

  // Comes after the handlers are set, so that the pages' first messages and window events find
  // them in place.
  if (auto opened = engine.open_windows(); !opened) return fatal(setup.console, opened.error());
  // Registered here only when there is no main window. A failure is not fatal, because the tray's
  // menu can still start a recording.
  if (!setup.own_shortcut.empty() && setup.press_dictation && !engine.has_window("main")) {
    if (auto registered = bridge.register_own_shortcut(setup.own_shortcut); !registered) {
      setup.console.err("The shortcut " + setup.own_shortcut + " cannot be used (" +
                        registered.error() + "); the tray's menu starts and stops a recording");
      if (tray)
        tray->notify("ショートカット " + setup.own_shortcut + " を登録できません（" +
                     registered.error() + "）。録音はトレイのメニューから開始・停止できます。");
    } else {
      setup.console.err("Global shortcut registered: " + setup.own_shortcut);
    }
  }
  // After the shortcut, which a user may press at once.
  std::shared_ptr<Pill> pill;
  // Success may still bring a null pill, where a page draws it, hence the test before
  // show_on_pill. The pill becomes a shared pointer so that the hook can keep it too.
  if (auto made = desktop.create_pill([&tray] {
        if (tray) tray->open_menu();
      }))
    pill = std::move(*made);
  else
    setup.console.err("The pill is not available: " + made.error());
  if (pill && setup.show_on_pill) setup.show_on_pill(pill);
  // Like the tray's other notices, only where no main window shows the pages.
  std::unique_ptr<Activity> watch;
  if (tray && setup.tray_watch && !engine.has_window("main"))
    watch = desktop.repeat_every(kTrayWatchInterval, [&setup, &tray] {
      for (const std::string& notice : setup.tray_watch()) tray->notify(notice);
      // Answering true keeps the watch going until its owner is destroyed, when this function
      // returns.
      return true;
    });
  if (setup.setup_hook) setup.setup_hook(desktop.post_to_main(), emit);
  // Held until the function returns, so it covers the wait after the main loop as well.
  const auto end_requests = desktop.on_end_request([&engine] { engine.quit(); });
  follower.wake();
  engine.run();
  finish_work_before_exit(setup, desktop, engine, follower);
  // Read after both runs of the loop, so pages that fail during the final wait also give status 1.
  return engine.failed() ? 1 : 0;
}

}  // namespace voxtari::shell

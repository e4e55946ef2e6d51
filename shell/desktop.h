#pragma once
// What the program needs from the desktop it runs on, whatever the system:
// one implementation per system, chosen at link time (shell/<engine>/), and
// everything above it written once against this.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/result.h"
#include "dictation/dictation_controller.h"
#include "platform/clipboard_paster.h"
#include "platform/secret_store.h"
#include "shell/embedded_file.h"
#include "shell/shell_host.h"
#include "shell/shortcut_service.h"
#include "shell/tray_state.h"
#include "shell/window_definitions.h"
#include "shell/window_events.h"

namespace voxtari::shell {

// Something the desktop goes on doing while its owner holds this (a timer,
// a listener, a watch); destroying it stops it.
//
// Thread safety: destroyed on the main thread.
class Activity {
 public:
  virtual ~Activity() = default;
};

// One of the tray menu's choices (a transcription service).
struct TrayChoice {
  std::string id;
  std::string label;
  bool chosen = false;
};

// The tray menu's line for the model of the engine on this computer: its
// state (a download's progress included) and whether choosing it starts the
// download.
struct TrayModelLine {
  std::string label;
  bool downloads = false;
};

// The entries of the tray icon's menu; each runs on the main thread.
struct TrayMenuActions {
  std::function<void()> toggle_recording;  // 録音開始/停止
  std::function<void()> show_window;       // ウィンドウを表示
  std::function<void()> quit;              // 終了
  // 文字起こしサービス, for a tray whose desktop shows no pages: the
  // services, read each time the menu opens, and the choice of one. Unset,
  // or for a tray that offers no such entry: none.
  std::function<std::vector<TrayChoice>()> services;
  std::function<void(const std::string& id)> choose_service;
  // The model line, read each time the menu opens (nothing: no line), and
  // its download.
  std::function<std::optional<TrayModelLine>()> local_model;
  std::function<void()> download_local_model;
};

// The icon in the system's notification area.
//
// Thread safety: main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  // Shows `state`; the icon is told of every change rather than looking.
  virtual void show(TrayState state) = 0;
  // Opens the icon's menu where the user is, as a click on the icon does;
  // trays whose menu only the system opens do nothing.
  virtual void open_menu() {}
  // Tells the user something they must know without a window (a shortcut
  // another program holds). Icons without a way to say it ignore it.
  virtual void notify(const std::string& /*text*/) {}
};

// The pill drawn by the desktop itself, where no page draws it.
//
// Thread safety: main thread only.
class Pill {
 public:
  virtual ~Pill() = default;
  // Shows the dictation's state (hidden while idle); told of every change
  // and of every level reading.
  virtual void show(const dictation::DictationState& state) = 0;
};

// What the window engine is made with.
struct WindowEngineConfig {
  std::span<const WindowDefinition> windows;
  std::span<const EmbeddedFile> pages;
  // The page interface and its channel, injected into every page (see the
  // engine for the tokens it replaces in them).
  std::string page_interface_script;
  std::string page_channel_script;
  // Sent with every page as its Content-Security-Policy.
  std::string content_security_policy;
  std::span<const unsigned char> icon_png;
  // Names the per-user folders where the pages keep their storage.
  std::string identifier;
  // Each page writes "first paint: {label} {epoch ms}" on standard output at
  // its first paint (for the benchmarks).
  bool report_first_paint = false;
};

// The windows and their pages, on the main loop.
//
// Thread safety: main thread only, like every member of ShellHost.
class WindowEngine : public ShellHost {
 public:
  using MessageHandler = std::function<void(std::string_view label, std::string_view sender_uri,
                                            std::string_view message)>;
  using WindowEventHandler = std::function<void(std::string_view label, WindowEvent event)>;

  virtual void set_message_handler(MessageHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  // Asked when the user closes the main window: true hides it instead.
  virtual void set_close_to_tray(std::function<bool()> wanted) = 0;
  // Before open_windows: the main window is created hidden.
  virtual void set_start_hidden(bool hidden) = 0;
  // Creates the windows in their order, each loading its page.
  virtual Result<void> open_windows() = 0;
  // Runs the main loop until the main window is gone or quit() is called;
  // may be called again afterwards to run it once more.
  virtual void run() = 0;
  virtual void quit() = 0;
  // Whether the loop ended because the pages kept failing.
  virtual bool failed() const = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The start-up line that says what the program got, e.g. "Desktop
  // session: x11 (shortcut: x11, paste: xtest)".
  //
  // Thread safety: any thread.
  virtual std::string description() const = 0;

  // How a text reaches the focused application; the same one every call.
  //
  // Thread safety: any thread.
  virtual std::shared_ptr<platform::ClipboardPaster> paster() = 0;

  // Where API keys are kept.
  //
  // Thread safety: any thread.
  virtual std::unique_ptr<platform::SecretStore> secret_store() = 0;

  // Whether there is a notification area to show a tray icon in.
  //
  // Thread safety: any thread.
  virtual bool has_tray() const = 0;

  // Everything below: the main thread only, the one that opened the desktop.

  virtual Result<std::unique_ptr<WindowEngine>> create_window_engine(WindowEngineConfig config,
                                                                     Console& console) = 0;

  // The system-wide shortcuts; null where this desktop has none (the toggle
  // command then stands in), an error where it should have them and they
  // failed.
  virtual Result<std::unique_ptr<ShortcutService>> open_shortcut_service() = 0;

  // Serves `voxtari --toggle` at `channel` (platform::instance_socket_path)
  // while the result is held: a request calls `press` on the main thread, and
  // its outcome is the caller's answer.
  virtual Result<std::unique_ptr<Activity>> listen_for_toggle(const std::filesystem::path& channel,
                                                              std::function<Result<void>()> press,
                                                              Console& console) = 0;

  // Only where has_tray().
  virtual Result<std::unique_ptr<Tray>> create_tray(TrayMenuActions actions) = 0;

  // A pill of the desktop's own, whose click calls `on_click`; null where a
  // page is the pill.
  virtual Result<std::unique_ptr<Pill>> create_pill(std::function<void()> /*on_click*/) {
    return std::unique_ptr<Pill>();
  }

  // Thread safety: the poster itself may be called from any thread.
  virtual PostToMain post_to_main() = 0;

  // Calls `tick` on the main thread every `interval` until it answers false
  // or the result is destroyed.
  virtual std::unique_ptr<Activity> repeat_every(std::chrono::milliseconds interval,
                                                 std::function<bool()> tick) = 0;

  // Calls `asked` on the main thread each time the system or a terminal asks
  // the program to end (SIGTERM, SIGINT, the session ending).
  virtual std::unique_ptr<Activity> on_end_request(std::function<void()> asked) = 0;
};

// Sets the process-wide defaults the desktop's engine reads at start-up.
//
// Thread safety: the process's main thread, before any other thread starts.
void prepare_desktop();

// Connects to the desktop of this session and finds out what it offers
// (which may take a few seconds of asking on a bus). Before it, nothing may
// open a connection to the display.
//
// Thread safety: the process's main thread, once; that thread is the
// desktop's main thread from then on.
Result<std::unique_ptr<Desktop>> open_desktop(Console& console);

}  // namespace voxtari::shell

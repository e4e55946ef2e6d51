#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "shell/command_handler.h"
#include "shell/shell_host.h"
#include "shell/shortcut_service.h"

namespace voxtari::shell {

// The back end's side of the page interface: reads each message a page
// posts (JSON with a numeric id and a kind), runs it, and answers the page
// with a reply carrying the same id. Events and shortcut presses reach the
// pages as messages too.
//
// Page to shell:  {"id":1,"kind":"invoke","command":"...","args":{...}}
//                 {"id":2,"kind":"emit","event":"...","payload":...}
//                 {"id":3,"kind":"shortcut.register","accelerator":"..."}
//                 {"id":4,"kind":"shortcut.unregister","accelerator":"..."}
//                 {"id":5,"kind":"window","label":"main","op":"hide"}
//                 {"id":6,"kind":"window.exists","label":"overlay"}
// Shell to page:  {"kind":"reply","id":1,"ok":value} | {"kind":"reply","id":1,"error":"..."}
//                 {"kind":"event","event":"...","windowLabel":"...","payload":...}
//                 {"kind":"shortcut","accelerator":"..."}
//                 {"kind":"shortcut.release","accelerator":"..."}
// Bounds on one page message: a larger or deeper one is answered with an
// error and goes no further.
inline constexpr size_t kMaxMessageBytes = size_t{1} << 20;
inline constexpr size_t kMaxMessageNesting = 64;
inline constexpr const char* kMessageTooLarge = "the message is too large";
inline constexpr const char* kMessageTooDeep = "the message is nested too deeply";
// The refusal of every registration on a desktop without a global-shortcut
// service; the page shows it in its history.
inline constexpr const char* kNoGlobalShortcuts =
    "このデスクトップではグローバルショートカットを使えません。"
    "システムのキーボード設定で「voxtari --toggle」をショートカットに割り当ててください。";

// Events of the main window for every page when a registered shortcut
// stopped working and could not be made to work again (payload
// {"accelerator","reason"}), and when it works again ({"accelerator"}).
inline constexpr const char* kShortcutUnavailableEvent = "shortcut-unavailable";
inline constexpr const char* kShortcutRestoredEvent = "shortcut-restored";

class PageBridge {
 public:
  // `shortcuts` may be null where the system offers no global shortcuts;
  // registrations are then refused. A registration that the service answers
  // later is answered through this bridge: its main context must not run
  // between this bridge's destruction and the service's. Whenever the
  // service reports a shortcut lost, back or not restorable, one line goes
  // to the console's standard error, and the pages hear of the last two
  // (the events above).
  PageBridge(ShellHost& host, ShortcutService* shortcuts, const CommandHandler& commands,
             PostToMain post_to_main, Console& console);
  // Takes this bridge's release and health handlers back from the service.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // A message posted by the page of window `label`, whose view currently
  // shows `sender_uri`. Messages from anything but our own pages, and
  // messages without a usable id, are dropped.
  //
  // Thread safety: main thread only.
  void receive(std::string_view label, std::string_view sender_uri, std::string_view message);

  // Sends an event, as an event of window `label`, to every window's page.
  //
  // Thread safety: main thread only.
  void emit(std::string_view event, const nlohmann::json& payload, std::string_view label);

  // From now on the presses and releases of every shortcut a page registers
  // go to `press` and `release` instead of to the page (the page keeps
  // choosing the keys); press_shortcut() calls `press`.
  //
  // Thread safety: main thread only, before the event loop runs.
  void handle_shortcuts_natively(std::function<void()> press, std::function<void()> release);

  // Registers `accelerator` for the program itself, where no page is there
  // to choose the keys (a desktop that shows no pages): its presses and
  // releases go where handle_shortcuts_natively sends them, and
  // press_shortcut() works without a page. Refused as the service refuses
  // it, or with kNoGlobalShortcuts without a service.
  //
  // Thread safety: main thread only, after handle_shortcuts_natively.
  Result<void> register_own_shortcut(const std::string& accelerator);

  // Presses a page's shortcut from outside the keyboard (`voxtari
  // --toggle`): the page gets the same message as on a key press, for the
  // latest accelerator that a page still open asked to register and has not
  // unregistered, even when the system refused its keys, since a refused
  // combination is just when the user binds the command to a key of the
  // desktop's own. Fails when no page has asked for a shortcut.
  //
  // Thread safety: main thread only.
  Result<void> press_shortcut();

 private:
  // Tells each open page that asked for `accelerator` that its keys went up.
  //
  // Thread safety: main thread only (the service's handlers run there).
  void release_shortcut(const std::string& accelerator);
  // Thread safety: main thread only (the service's handlers run there).
  void shortcut_health(const std::string& accelerator, ShortcutHealth health,
                       const std::string& detail);
  void reply(std::string_view label, int64_t id, Result<nlohmann::json> result);
  Result<nlohmann::json> window_message(std::string_view own_label, const nlohmann::json& message);
  void shortcut_message(std::string_view own_label, int64_t id, bool registering,
                        const nlohmann::json& message);

  ShellHost& host_;
  ShortcutService* shortcuts_;
  const CommandHandler& commands_;
  PostToMain post_to_main_;
  Console& console_;
  struct RequestedShortcut {
    std::string label;
    std::string accelerator;
  };
  // In the order of their latest registration.
  std::vector<RequestedShortcut> requested_;
  std::function<void()> native_press_;
  std::function<void()> native_release_;
};

// The JSON text of a message for a page: ASCII only, invalid UTF-8 replaced,
// so it can be placed into a script as it is.
std::string page_message_text(const nlohmann::json& message);

}  // namespace voxtari::shell

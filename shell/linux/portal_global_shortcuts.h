#pragma once
// System-wide shortcuts through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus), for Wayland
// sessions, where no client may grab keys itself. Each registration is a
// portal session of its own holding one shortcut: CreateSession, then
// BindShortcuts with the accelerator as the preferred trigger; the desktop
// may ask the user before it answers. Unregistering closes that session,
// which releases the trigger at the desktop.

#include <chrono>
#include <memory>
#include <string>

#include "core/result.h"
#include "shell/shortcut_service.h"

namespace voxtari::shell {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";

// The refusal when the session has no portal, or a portal without global
// shortcuts (GNOME before 48): the user can still bind the command line's
// toggle in the desktop's own keyboard settings.
inline constexpr const char* kNoShortcutPortalText =
    "このデスクトップにはグローバルショートカットのポータルがありません。"
    "システムのキーボード設定で「voxtari --toggle」をショートカットに割り当ててください。";
// The desktop's answers other than success.
inline constexpr const char* kShortcutCancelledText = "ショートカットの登録がキャンセルされました";
inline constexpr const char* kShortcutNotBoundText =
    "デスクトップのポータルがショートカットを登録しませんでした";
inline constexpr const char* kPortalSilentText = "デスクトップのポータルから応答がありません";

struct PortalShortcutOptions {
  // Shown beside the shortcut in the desktop's consent dialog and settings.
  std::string description = "Voxtari: 録音の開始と停止";
  std::string bus_name = kPortalBusName;
  // How long one request may wait for the desktop's answer, which may
  // include the user's; after it the request is withdrawn and refused.
  std::chrono::milliseconds answer_timeout = std::chrono::minutes(5);
  // After the portal left the bus, how long to wait for it to come back by
  // itself before calling it, which starts a portal that the bus starts on
  // demand (a restart then happens at the first call).
  std::chrono::milliseconds rebind_wait = std::chrono::seconds(3);
};

class PortalGlobalShortcuts final : public ShortcutService {
 public:
  ~PortalGlobalShortcuts() override;
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  // Parses `accelerator` and asks the portal to bind it. `done` gets the
  // outcome: the parser's texts and "Unable to register accelerator (unknown
  // VKCode for this char)." at once, like the X11 service; "hotkey already
  // registered: {accelerator}" when this service holds or is binding the same
  // text or combination; kNoShortcutPortalText when there is no portal with
  // global shortcuts; kShortcutCancelledText when the user declined;
  // kShortcutNotBoundText for the desktop's other refusals; kPortalSilentText
  // after the answer time-out. Every Activated signal of the bound shortcut
  // calls `on_press` once with the accelerator text; the desktop decides
  // what a held key does (it sends one activation per press).
  //
  // Thread safety: main thread only; may be called from a handler.
  void register_shortcut_async(const std::string& accelerator, Handler on_press,
                               Done done) override;

  // register_shortcut_async, waiting for the outcome while running the
  // thread-default main context (everything else on it runs meanwhile, and
  // the user may take long). Callers on a busy main loop use the async form.
  //
  // Thread safety: main thread only; never from a handler.
  Result<void> register_shortcut(const std::string& accelerator, Handler on_press) override;

  // Forgets the registration under exactly this text and closes its portal
  // session; a registration still waiting for the desktop is withdrawn and
  // its `done` refused. A text that is not registered is no error.
  //
  // Thread safety: main thread only; may be called from a handler.
  Result<void> unregister_shortcut(const std::string& accelerator) override;

  // Called with the accelerator text when the desktop reports a bound
  // shortcut released (the portal's Deactivated signal), for a mode that
  // records while the keys are held. Empty by default.
  //
  // Thread safety: main thread only.
  void set_release_handler(Handler on_release) override;

  // When the portal leaves the session bus (it ended or restarted), its
  // bindings are gone: `on_change` hears `lost` for each bound shortcut, and
  // each is bound again in a new session as soon as the portal is back (or
  // after rebind_wait, calling it): `restored`, or `unrestorable` with the
  // refusal's text, after which the next return of the portal tries again.
  // Registrations still waiting for their first answer start over the same
  // way, their `done` getting the outcome.
  //
  // Thread safety: main thread only.
  void set_health_handler(HealthHandler on_change) override;

 private:
  struct State;
  explicit PortalGlobalShortcuts(std::shared_ptr<State> state);
  friend std::unique_ptr<PortalGlobalShortcuts> make_portal_shortcut_service(
      PortalShortcutOptions options);
  std::shared_ptr<State> state_;
};

// Connects to the session bus and listens for the portal's signals on the
// thread-default GLib main context of the calling thread. Never fails: when
// there is no bus or no portal, registrations are refused with
// kNoShortcutPortalText.
//
// Thread safety: the main thread (the thread running that context) only.
std::unique_ptr<PortalGlobalShortcuts> make_portal_shortcut_service(
    PortalShortcutOptions options = {});

// Whether the session bus has a portal offering global shortcuts: asks for
// the interface's version, which starts the portal if the bus can. Blocks
// for at most `timeout`.
//
// Thread safety: any thread.
bool portal_global_shortcuts_available(std::chrono::milliseconds timeout = std::chrono::seconds(2),
                                       const std::string& bus_name = kPortalBusName);

}  // namespace voxtari::shell

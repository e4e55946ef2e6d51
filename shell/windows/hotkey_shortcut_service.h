#pragma once
// System-wide hot keys on Windows: each accelerator is a RegisterHotKey
// registration on a message-only window of the service's own, whose
// WM_HOTKEY messages arrive through the message loop of the thread that
// opened the service.

#include <memory>
#include <string>

#include "core/result.h"
#include "shell/shortcut_service.h"

namespace voxtari::shell {

class HotkeyShortcutService final : public ShortcutService {
 public:
  // Creates the message-only window on the calling thread, which must run a
  // message loop (GetMessage/DispatchMessage) for presses to be handled.
  //
  // Thread safety: the main thread (the one running that loop) only, like
  // every other member.
  static Result<std::unique_ptr<HotkeyShortcutService>> open();

  // Unregisters every hot key and destroys the window. Never call it from
  // inside a handler.
  ~HotkeyShortcutService() override;
  HotkeyShortcutService(const HotkeyShortcutService&) = delete;
  HotkeyShortcutService& operator=(const HotkeyShortcutService&) = delete;

  // Parses `accelerator` and registers its combination without key repeat:
  // every press calls `on_press` once, on the main thread, with the text as
  // registered; holding the keys down is one press. Refusals, with nothing
  // registered afterwards: the parser's texts; "hotkey already registered:
  // {accelerator}" when this service holds the same text or the same
  // combination under another text; "Unable to register accelerator
  // (unknown VKCode for this char)." when the key has no virtual-key code in
  // the keyboard layout; "Unable to register accelerator with
  // `RegisterHotKey`." when the system refuses it (another application holds
  // the combination).
  //
  // Thread safety: main thread only; may be called from a handler.
  Result<void> register_shortcut(const std::string& accelerator, Handler on_press) override;

  // Unregisters the combination registered under exactly this text and
  // forgets its handler. A text that is not registered is no error.
  //
  // Thread safety: main thread only; may be called from a handler.
  Result<void> unregister_shortcut(const std::string& accelerator) override;

  // `on_release` is called once with the accelerator text when the key of
  // a press goes up (the modifiers may go first), seen by checking the key's
  // state every few milliseconds while it is held; auto-repeat while the key
  // is held is no release.
  //
  // Thread safety: main thread only; may be called from a handler.
  void set_release_handler(Handler on_release) override;

  // Hot keys can be gone after the session was locked or the machine slept:
  // at every unlock and resume each is registered again. One that another
  // program took meanwhile is reported `lost` and `unrestorable` (with
  // "another program holds the combination"), asked for again every 30 s
  // and at the next unlock or resume, and reported `restored` once it is
  // ours again.
  //
  // Thread safety: main thread only.
  void set_health_handler(HealthHandler on_change) override;

  // What an unlock or a resume does, at once.
  //
  // Thread safety: main thread only.
  void recheck_registrations();

  // Gives the combinations back to the system while keeping them
  // registered here, as a lock or sleep may: for the tests.
  //
  // Thread safety: main thread only.
  void drop_system_registrations_for_test();

 private:
  struct State;
  explicit HotkeyShortcutService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace voxtari::shell

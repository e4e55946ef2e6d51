#pragma once
// System-wide hot keys on X11: each accelerator is grabbed on the root window
// through a display connection of the service's own, watched on the GLib main
// loop.

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "shell/shortcut_service.h"

namespace voxtari::shell {

class X11GlobalShortcuts final : public ShortcutService {
 public:
  // Called with the accelerator text exactly as it was registered.
  using Handler = std::function<void(const std::string& accelerator)>;

  // Opens a connection to $DISPLAY and watches it on the thread-default GLib
  // main context of the calling thread (the global default one when none is
  // pushed); key presses are handled while that context runs.
  //
  // Thread safety: the main thread (the thread running that context) only,
  // like every other member.
  static Result<std::unique_ptr<X11GlobalShortcuts>> open();

  // Releases every grab and closes the connection. Never call it from inside
  // a handler.
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  // Parses `accelerator` and grabs its combination, whatever lock keys
  // (Caps Lock, Num Lock, Scroll Lock) are on. Every press calls `on_press`
  // once on the main thread; holding the keys down is one press. Refusals,
  // with nothing grabbed afterwards: the parser's texts; "Unable to register
  // accelerator with `RegisterHotKey`." when the X server refuses a grab
  // (another client holds the combination); "Unable to register accelerator
  // (unknown VKCode for this char)." when no key of this keyboard gives the
  // key; "hotkey already registered: {accelerator}" when this service holds
  // the same accelerator text or the same combination under another text.
  //
  // Thread safety: main thread only; may be called from a handler.
  Result<void> register_shortcut(const std::string& accelerator, Handler on_press) override;

  // Releases the combination registered under exactly this text and forgets
  // its handler. A text that is not registered is no error.
  //
  // Thread safety: main thread only; may be called from a handler.
  Result<void> unregister_shortcut(const std::string& accelerator) override;

  // `on_release` is called once with the accelerator text when the key of
  // a press goes up (the modifiers may go first); auto-repeat while the key
  // is held is no release.
  //
  // Thread safety: main thread only; may be called from a handler.
  void set_release_handler(Handler on_release) override;

  // A keyboard mapping change (a layout switch, xmodmap) may move a
  // registered key to another key code: once the changes have settled, each
  // combination is grabbed again under the current mapping. `on_change`
  // hears `lost` and then `restored`, or `unrestorable` when no key gives
  // the key any more or another client holds the new combination; such a
  // registration is tried again at every later mapping change, and meanwhile
  // counts as registered.
  //
  // Thread safety: main thread only; may be called from a handler.
  void set_health_handler(HealthHandler on_change) override;

  // Releases every combination this service holds.
  //
  // Thread safety: main thread only; may be called from a handler.
  void unregister_all();

 private:
  struct State;
  explicit X11GlobalShortcuts(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace voxtari::shell

#pragma once

#include <functional>
#include <string>
#include <utility>

#include "core/result.h"

namespace voxtari::shell {

// What became of a registered shortcut that the system took away behind our
// back (a keyboard mapping that moved its key, a desktop portal that
// restarted): `lost` once, then `restored` when it works again or
// `unrestorable` when it cannot be made to work for now; an unrestorable one
// may still come back later (`restored`) if the system changes again.
enum class ShortcutHealth { lost, restored, unrestorable };

// System-wide keyboard shortcuts, registered under their accelerator text.
//
// Thread safety: main thread only; handlers run on the main thread.
class ShortcutService {
 public:
  // Called with the accelerator text exactly as it was registered.
  using Handler = std::function<void(const std::string& accelerator)>;
  using Done = std::function<void(Result<void>)>;
  // `detail` says why, in words for the log ("" for `restored`).
  using HealthHandler = std::function<void(const std::string& accelerator, ShortcutHealth health,
                                           const std::string& detail)>;

  virtual ~ShortcutService() = default;
  virtual Result<void> register_shortcut(const std::string& accelerator, Handler on_press) = 0;

  // Registers like register_shortcut without waiting for the system's
  // answer: `done` gets the outcome once, on the main thread, possibly
  // before this returns. Services whose system answers later (a desktop
  // portal may first ask the user) override it; the rest answer at once.
  // When the service is destroyed first, `done` is dropped uncalled.
  virtual void register_shortcut_async(const std::string& accelerator, Handler on_press,
                                       Done done) {
    done(register_shortcut(accelerator, std::move(on_press)));
  }

  // An accelerator that is not registered is no error.
  virtual Result<void> unregister_shortcut(const std::string& accelerator) = 0;

  // Called with the accelerator text when the keys of a press go up again,
  // for a mode that records while they are held. Services that cannot tell
  // a release keep the default, which never calls it.
  virtual void set_release_handler(Handler /*on_release*/) {}

  // Called on the main thread whenever a registration's health changes
  // (see ShortcutHealth). Services whose registrations cannot be taken away
  // keep the default, which never calls it.
  virtual void set_health_handler(HealthHandler /*on_change*/) {}
};

}  // namespace voxtari::shell

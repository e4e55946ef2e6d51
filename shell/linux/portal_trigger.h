#pragma once
// The trigger form that desktop shortcut services (the GlobalShortcuts
// portal) take for a preferred shortcut: the modifiers CTRL, ALT, SHIFT and
// LOGO, in that order, then the key's xkbcommon keysym name, joined by "+",
// e.g. "CTRL+space" or "CTRL+SHIFT+k". Letters are the lower-case keysyms:
// the trigger names the key, and Shift is a modifier of its own.

#include <optional>
#include <string>

#include "shell/accelerator.h"

namespace voxtari::shell {

// The trigger for `accelerator`; nothing for a key that has no keysym name
// (Fn Lock).
//
// Thread safety: any thread; pure.
std::optional<std::string> portal_trigger(const Accelerator& accelerator);

}  // namespace voxtari::shell

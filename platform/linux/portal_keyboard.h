#pragma once
// The RemoteDesktop portal's keyboard. Internal to the Linux platform code.

#include <cstdint>

#include "core/result.h"

namespace voxtari::platform::portal {

// X keysyms and key states as the portal takes them.
inline constexpr int32_t kControlL = 0xffe3;
inline constexpr int32_t kLowerV = 0x0076;
inline constexpr int32_t kShiftL = 0xffe1;
inline constexpr int32_t kInsert = 0xff63;

struct KeysymEvent {
  int32_t keysym;
  bool pressed;
};

// Starts a remote-desktop session with a keyboard on the first call (the
// portal asks the user then) and keeps it for the process's life; a refusal
// is kept too, so the user is asked once per run. Then sends `events` in
// order. An error when the session cannot be had or a key is refused.
//
// Thread safety: any thread but the main loop's; calls are serialised.
Result<void> send_keysyms(const KeysymEvent* events, size_t count);

// Whether a session was refused or failed to start, so that nothing will
// ever type.
//
// Thread safety: any thread.
bool keyboard_refused();

// Whether the session bus names a desktop portal that has the interface.
//
// Thread safety: any thread; blocks up to `limit_ms`.
bool portal_has_remote_desktop(int limit_ms);

}  // namespace voxtari::platform::portal

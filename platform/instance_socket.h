#pragma once
// The running program's door for `voxtari --toggle`, beside the instance
// lock in the per-user folder and closed to everybody but its owner. The
// program's end of it is the system's own (on Linux a Unix socket,
// platform/linux/instance_socket_linux.h); this is the client's.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::platform {

inline constexpr const char* kInstanceSocketName = "voxtari-app-instance.sock";
inline constexpr const char* kNotRunning = "Voxtari is not running";
inline constexpr std::string_view kToggleRequest = "toggle";

// user_temp_dir() / kInstanceSocketName.
//
// Thread safety: any thread.
Result<std::filesystem::path> instance_socket_path();

// Asks the program listening at `socket` to press its shortcut, and waits up
// to `answer_limit` for its answer. kNotRunning when nothing listens there; a
// refusal when the path is a link, no socket, or another user's, or when
// another user's process listens; the program's own text when it could not
// press.
//
// Thread safety: any thread; blocks.
Result<void> send_toggle(const std::filesystem::path& socket,
                         std::chrono::milliseconds answer_limit);

}  // namespace voxtari::platform

#pragma once
// The running program's door for `voxtari --toggle`: a Unix socket beside the
// instance lock, in the per-user folder, closed to everybody but its owner.
//
// Wire form: the client writes one request line, "toggle\n"; the program
// answers with one line, "ok\n" or "error {text}\n", and closes. Each side
// checks the other's user before it trusts a byte: the program through the
// kernel's peer credentials of the connection, the client through the file's
// owner and then the listener's credentials, since the file could have been
// swapped between the look and the connect.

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

// Binds a socket at `path`, open to its owner only (0600), and listens on it;
// gives back the descriptor, which the caller owns (close-on-exec and
// non-blocking, so that an accept with nothing waiting returns). What
// stands at the path already: a socket of ours, left by an instance that
// ended without removing it, is replaced (the caller holds the instance lock,
// so nobody listens there); anything else, a symbolic link, a file of another
// user, a file that is no socket, is left alone and refused.
//
// Thread safety: any thread.
Result<int> listen_at(const std::filesystem::path& path);

// Whether the process at the other end of the connected Unix socket `fd` runs
// as this process's user; a refusal names the other user's id.
//
// Thread safety: any thread.
Result<void> check_peer_is_this_user(int fd);

// The answer line for a request's outcome; line breaks inside an error text
// become spaces so that the answer stays one line.
//
// Thread safety: pure.
std::string answer_line(const Result<void>& outcome);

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

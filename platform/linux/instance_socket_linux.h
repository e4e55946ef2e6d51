#pragma once
// The program's end of the toggle door on Linux: a Unix socket.
//
// Wire form: the client writes one request line, "toggle\n"; the program
// answers with one line, "ok\n" or "error {text}\n", and closes. Each side
// checks the other's user before it trusts a byte: the program through the
// kernel's peer credentials of the connection, the client through the file's
// owner and then the listener's credentials, since the file could have been
// swapped between the look and the connect.

#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/instance_socket.h"

namespace voxtari::platform {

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

}  // namespace voxtari::platform

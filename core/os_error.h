#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace voxtari {

// The one form in which a failed system call reaches the user or the log:
// "{message} (os error {code})", where `code` is an error number of the C
// library and POSIX (errno, or what posix_spawn gives back). The number is
// kept because the message alone is translated on some systems and ambiguous
// on others.
//
// Thread safety: pure.
std::string os_error_text(int code);

// The same as a failure; with `what` (usually a path) in front as
// "{what}: {message} (os error {code})".
//
// Thread safety: pure.
tl::unexpected<std::string> os_error(int code);
tl::unexpected<std::string> os_error(std::string_view what, int code);

}  // namespace voxtari

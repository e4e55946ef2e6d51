#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::platform::windows {

// The project's one form of a failed system call, for Win32 error codes
// (GetLastError, HRESULTs): "{message} (os error {code})", the message from
// the system's message table in the user's language, without its line end.
// A code the system has no text for reads "Unknown error (os error {code})".
// HRESULTs keep their usual hexadecimal form as the number: "(os error
// 0x88890008)".
//
// Thread safety: pure.
std::string windows_error_text(unsigned long code);

// The same as a failure; with `what` in front as "{what}: {text}".
//
// Thread safety: pure.
tl::unexpected<std::string> windows_error(unsigned long code);
tl::unexpected<std::string> windows_error(std::string_view what, unsigned long code);
// For COM calls: the HRESULT as above.
tl::unexpected<std::string> hresult_error(std::string_view what, long hresult);

}  // namespace voxtari::platform::windows

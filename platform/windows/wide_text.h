#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::platform::windows {

// UTF-8 to the UTF-16 that every wide Win32 call takes, and back. Invalid
// input is an error with the system's text, never a silently shortened
// string.
//
// Thread safety: pure.
Result<std::wstring> to_utf16(std::string_view utf8);
Result<std::string> to_utf8(std::wstring_view utf16);

}  // namespace voxtari::platform::windows

#pragma once
// Windows hands a program one command-line string, which the program's C
// runtime (or CommandLineToArgvW) splits into arguments again. These build
// that string so that every argument comes back exactly as given: blanks,
// quotes, backslashes before a quote or at the end, and any Unicode text.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::platform::windows {

// One argument after the program name, quoted only where it needs it.
//
// Thread safety: pure.
std::wstring quote_argument(std::wstring_view argument);

// The arguments (UTF-8), each quoted and joined by one blank: what
// ShellExecuteExW takes as its parameters.
//
// Thread safety: pure.
Result<std::wstring> parameters_line(const std::vector<std::string>& arguments);

// The whole command line for CreateProcessW: the program (the first
// argument) in quotes, which the program-name rule reads without any escape,
// then the rest as parameters_line gives them. A program name holding a
// quote cannot be written there (and is no valid file name), nor can an
// empty list: both fail.
//
// Thread safety: pure.
Result<std::wstring> command_line(const std::vector<std::string>& arguments);

}  // namespace voxtari::platform::windows

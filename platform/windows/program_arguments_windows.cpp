#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>

#include "platform/command_line.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {

Result<std::vector<std::string>> program_arguments(int, char**) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count),
                                                     &LocalFree);
  if (!wide) return windows::windows_error("CommandLineToArgvW", GetLastError());
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    auto arg = windows::to_utf8(wide.get()[i]);
    if (!arg) return failure("argument " + std::to_string(i) + ": " + arg.error());
    args.push_back(std::move(*arg));
  }
  return args;
}

void use_utf8_console() {
  // Fails harmlessly when there is no console (output to a pipe or file,
  // which gets the bytes unchanged).
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace voxtari::platform

#include <windows.h>

#include <string>

#include "platform/user_temp_dir.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {

// The user's temporary folder lies in the profile, which only the user and
// the administrators may open; a folder of ours inside it keeps our files
// apart. A link or junction planted at its name is refused, so that nothing
// written there lands elsewhere.
Result<std::filesystem::path> user_temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH)
    return windows::windows_error("GetTempPathW", GetLastError());
  const std::filesystem::path dir =
      std::filesystem::path(std::wstring(buffer, length)) / L"voxtari";
  const std::string shown = windows::to_utf8(dir.native()).value_or("the temporary folder");
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return windows::windows_error(shown, GetLastError());
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return windows::windows_error(shown, GetLastError());
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return failure(shown + " is a link, not a folder");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(shown + " is not a directory");
  return dir;
}

}  // namespace voxtari::platform

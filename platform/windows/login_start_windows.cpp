// The login start on Windows: the value "Voxtari" under the user's Run key,
// which the shell runs at every logon.
#include <windows.h>

#include "platform/login_start.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

// login_start_file() spells out this key and the value name again, so a change here has to be made
// there too.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Voxtari";

}  // namespace

// Not a file here: the registry value, named as regedit shows it.
Result<std::filesystem::path> login_start_file() {
  return std::filesystem::path(
      L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Voxtari");
}

Result<void> set_start_at_login(bool enabled, std::string_view program) {
  if (!enabled) {
    // A value that is already gone counts as removed, so switching off twice succeeds.
    const LSTATUS removed = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND)
      return windows::windows_error("cannot remove the login start", removed);
    return {};
  }
  if (!std::filesystem::path(program).is_absolute())
    return failure("the program to start at login is not an absolute path");
  VOXTARI_TRY(wide, windows::to_utf16(program));
  VOXTARI_TRY(hidden, windows::to_utf16(kHiddenOption));
  // The quotes keep a path with spaces in one piece, and the option stays outside them: "C:\My
  // Apps\v.exe" followed by a space and the option.
  const std::wstring command = L"\"" + *wide + L"\" " + *hidden;
  HKEY key = nullptr;
  const LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                           nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) return windows::windows_error("cannot open the Run key", opened);
  // The size is in bytes and includes the closing null: a command of 30 characters is stored as 31
  // * 2 = 62 bytes.
  const LSTATUS set =
      ::RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (set != ERROR_SUCCESS) return windows::windows_error("cannot write the login start", set);
  return {};
}

// Asks only whether a string value of that name can be read. The command in it is not compared, so
// an entry for another program path also gives true.
bool starts_at_login() {
  DWORD size = 0;
  return ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr,
                        &size) == ERROR_SUCCESS;
}

}  // namespace voxtari::platform

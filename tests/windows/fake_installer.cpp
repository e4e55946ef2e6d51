// Stands in for an installer: writes the arguments it was started with, as
// the system's own parser splits its command line, one per line in UTF-8, to
// the file named by VOXTARI_FAKE_INSTALLER_RECORD, then ends; with
// VOXTARI_FAKE_INSTALLER_LINGER_MS set, that many milliseconds later, as an
// installer that is still at work.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cwchar>
#include <string>

#include "platform/windows/wide_text.h"

int main() {
  using voxtari::platform::windows::to_utf8;
  wchar_t record[MAX_PATH];
  const DWORD length =
      ::GetEnvironmentVariableW(L"VOXTARI_FAKE_INSTALLER_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;

  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!arguments) return 3;
  std::string text;
  for (int i = 0; i < count; ++i) {
    auto argument = to_utf8(arguments[i]);
    if (!argument) return 4;
    text += *argument + "\n";
  }
  ::LocalFree(arguments);

  // Written aside and moved into place, so that the test never reads half.
  const std::wstring part = std::wstring(record) + L".part";
  HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 5;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!ok || written != text.size()) return 6;
  if (!::MoveFileExW(part.c_str(), record, MOVEFILE_REPLACE_EXISTING)) return 7;
  wchar_t linger[16];
  if (::GetEnvironmentVariableW(L"VOXTARI_FAKE_INSTALLER_LINGER_MS", linger, 16) > 0)
    ::Sleep(static_cast<DWORD>(std::wcstoul(linger, nullptr, 10)));
  return 0;
}

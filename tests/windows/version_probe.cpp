// Prints a program file's version information as the system reads it, one
// line each: "version MAJOR.MINOR.PATCH.BUILD" from the fixed part, then
// "LANGUAGE NAME=VALUE" for each translation and string the test asks about.
//   voxtari_windows_version_probe PROGRAM.exe
// windows.h first: shellapi.h relies on its definitions.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <iostream>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"

// Exits with 2 for a wrong command line and 1 when the version data or its translation table
// cannot be read. A single missing string is no failure: it is printed as "(none)".
int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count != 2) {
    std::cerr << "usage: voxtari_windows_version_probe PROGRAM.exe" << std::endl;
    return 2;
  }
  const wchar_t* program = arguments[1];
  DWORD ignored = 0;
  // Zero means there is nothing to read, and the check below stops before the empty buffer is
  // used.
  const DWORD size = ::GetFileVersionInfoSizeW(program, &ignored);
  std::vector<std::byte> data(size);
  if (size == 0 || !::GetFileVersionInfoW(program, 0, size, data.data())) {
    std::cerr << "no version information: error " << ::GetLastError() << std::endl;
    return 1;
  }
  // VerQueryValueW sets this to a place inside `data`, so the buffer must outlive every use of it.
  void* value = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    // Each 32-bit half packs two numbers: 0x00010005 prints as "1.5".
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::cout << "version " << HIWORD(fixed->dwFileVersionMS) << '.'
              << LOWORD(fixed->dwFileVersionMS) << '.' << HIWORD(fixed->dwFileVersionLS) << '.'
              << LOWORD(fixed->dwFileVersionLS) << std::endl;
  }
  struct Translation {
    WORD language, code_page;
  };
  if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length)) return 1;
  const auto* translations = static_cast<const Translation*>(value);
  // `length` is in bytes here and an entry takes four, so 8 means two translations.
  for (UINT i = 0; i < length / sizeof(Translation); ++i) {
    wchar_t block[32];
    // The string table's key is both numbers as eight hex digits: 0x0409 and 0x04b0 give
    // "040904b0".
    swprintf(block, 32, L"%04x%04x", translations[i].language, translations[i].code_page);
    for (const wchar_t* name : {L"ProductName", L"CompanyName", L"FileDescription", L"FileVersion",
                                L"ProductVersion", L"OriginalFilename"}) {
      const std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + name;
      void* text = nullptr;
      UINT text_length = 0;
      // Stays for an absent or empty string; "?" marks one that could not be converted to UTF-8.
      std::string shown = "(none)";
      if (::VerQueryValueW(data.data(), path.c_str(), &text, &text_length) && text_length > 0)
        shown =
            voxtari::platform::windows::to_utf8(static_cast<const wchar_t*>(text)).value_or("?");
      char language[8];
      snprintf(language, sizeof language, "%04x", translations[i].language);
      std::cout << language << ' ' << voxtari::platform::windows::to_utf8(name).value_or("?") << '='
                << shown << std::endl;
    }
  }
  ::LocalFree(arguments);
  return 0;
}

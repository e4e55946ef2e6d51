/*
 * Converts between UTF-8 and UTF-16 in two passes, one that measures the output and one that fills
 * a string of exactly that size.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>

#include "platform/windows/windows_error.h"

namespace voxtari::platform::windows {

Result<std::wstring> to_utf16(std::string_view utf8) {
  // The Win32 converters reject a zero length, so empty text must return before them.
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > INT_MAX) return windows_error(ERROR_ARITHMETIC_OVERFLOW);
  const int in = static_cast<int>(utf8.size());
  // With an explicit length no terminator is counted: the two bytes C3 A9 give one unit.
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (units <= 0) return windows_error(GetLastError());
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, wide.data(), units) !=
      units)
    return windows_error(GetLastError());
  return wide;
}

Result<std::string> to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > INT_MAX) return windows_error(ERROR_ARITHMETIC_OVERFLOW);
  const int in = static_cast<int>(utf16.size());
  // An unpaired surrogate makes this call return 0; the single unit 20AC gives 3 bytes.
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in, nullptr, 0,
                                        nullptr, nullptr);
  if (bytes <= 0) return windows_error(GetLastError());
  std::string text(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in, text.data(), bytes,
                          nullptr, nullptr) != bytes)
    return windows_error(GetLastError());
  return text;
}

}  // namespace voxtari::platform::windows

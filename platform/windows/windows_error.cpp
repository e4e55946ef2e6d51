/*
 * Turns a Win32 error code or an HRESULT into one line of UTF-8 text, and wraps it as a failure
 * where the caller returns one. system_message fetches and trims the system's wording, and
 * with_number adds the number or stands in for missing wording. The public functions differ in how
 * they write the number and whether a context goes in front.
 */
#include "platform/windows/windows_error.h"

#include <windows.h>

#include <cstdio>

namespace voxtari::platform::windows {
namespace {

// The message table's text, without the trailing line end and full stop
// spacing the system adds; empty when the system has none.
std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so LocalFree has to release it. IGNORE_INSERTS leaves placeholders such as %1
  // untouched, as no arguments are passed for them.
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (units == 0 || buffer == nullptr) return {};
  std::wstring wide(buffer, units);
  LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
    wide.pop_back();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                      nullptr, nullptr);
  return text;
}

std::string with_number(std::string message, const std::string& number) {
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + number + ")";
}

}  // namespace

std::string windows_error_text(unsigned long code) {
  return with_number(system_message(code), std::to_string(code));
}

tl::unexpected<std::string> windows_error(unsigned long code) {
  return tl::unexpected<std::string>(windows_error_text(code));
}

tl::unexpected<std::string> windows_error(std::string_view what, unsigned long code) {
  return tl::unexpected<std::string>(std::string(what) + ": " + windows_error_text(code));
}

tl::unexpected<std::string> hresult_error(std::string_view what, long hresult) {
  // "0x", eight digits and the NUL take 11 of the 16 bytes. The cast prints a negative HRESULT as
  // its bit pattern: -2147467259 gives 0x80004005.
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(hresult));
  return tl::unexpected<std::string>(
      std::string(what) + ": " +
      with_number(system_message(static_cast<unsigned long>(hresult)), number));
}

}  // namespace voxtari::platform::windows

#include <windows.h>

#include <string>

#include "core/thread_name.h"

namespace voxtari {

void name_this_thread(std::string_view name) {
  // SetThreadDescription came with Windows 10 1607 and is missing from the
  // cross compiler's headers: looked up by name, and skipped where absent.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  const std::string cut(name.substr(0, 15));
  wchar_t wide[16] = {};
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, cut.data(), static_cast<int>(cut.size()), wide, 15);
  if (units <= 0) return;
  set_description(GetCurrentThread(), wide);
}

}  // namespace voxtari

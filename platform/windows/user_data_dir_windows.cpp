// windows.h first: the others rely on its definitions.
#include <windows.h>
// clang-format off
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include "platform/user_data_dir.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {

Result<std::filesystem::path> user_data_dir() {
  // The local, not the roaming, application data: what lives there belongs
  // to this machine (the history database).
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  if (FAILED(result)) {
    ::CoTaskMemFree(folder);
    return windows::hresult_error("cannot find the local application data folder", result);
  }
  std::filesystem::path path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

Result<std::filesystem::path> user_roaming_dir() {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(result)) {
    ::CoTaskMemFree(folder);
    return windows::hresult_error("cannot find the application data folder", result);
  }
  std::filesystem::path path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

}  // namespace voxtari::platform

// Another process of the same user trying to change an installer that the
// updater has checked: overwrite it, delete it, rename it, put another file
// in its place, move its folder. Whatever succeeds is undone where it can be.
//   voxtari_windows_tamper_probe FILE
// Exit status: a bit for each attempt that succeeded (1 overwrite, 2 delete,
// 4 rename, 8 replace, 16 move the folder); 64 for a wrong command line.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <filesystem>
#include <string>

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count != 2) return 64;
  const std::filesystem::path file = arguments[1];
  ::LocalFree(arguments);
  const std::wstring moved = file.native() + L".moved";
  const std::wstring other = file.native() + L".other";
  int succeeded = 0;

  HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    if (::WriteFile(writer, "MZ swapped", 10, &written, nullptr) && written == 10) succeeded |= 1;
    ::CloseHandle(writer);
  }
  if (::DeleteFileW(file.c_str())) succeeded |= 2;
  if (::MoveFileExW(file.c_str(), moved.c_str(), 0)) {
    succeeded |= 4;
    ::MoveFileExW(moved.c_str(), file.c_str(), 0);
  }
  HANDLE made = ::CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(made, "MZ other", 8, &written, nullptr);
    ::CloseHandle(made);
    if (::MoveFileExW(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) succeeded |= 8;
    ::DeleteFileW(other.c_str());
  }
  const std::wstring folder = file.parent_path().native();
  const std::wstring folder_moved = folder + L" moved";
  if (::MoveFileExW(folder.c_str(), folder_moved.c_str(), 0)) {
    succeeded |= 16;
    ::MoveFileExW(folder_moved.c_str(), folder.c_str(), 0);
  }
  return succeeded;
}

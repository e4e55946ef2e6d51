// windows.h first: the others rely on its definitions.
#include <windows.h>
// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include "platform/update_installer.h"
#include "platform/windows/argument_quoting.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

Result<std::string> windows_directory() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0)
    return windows::windows_error("cannot find the Windows folder", ::GetLastError());
  if (length > MAX_PATH) return failure("the Windows folder's path is too long");
  return windows::to_utf8(std::wstring_view(buffer, length));
}

// The shell may hand "open" to extensions that expect a single-threaded COM
// apartment; a thread that already has another kind keeps it.
class ComForShell {
 public:
  ComForShell()
      : initialised_(SUCCEEDED(
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComForShell() {
    if (initialised_) ::CoUninitialize();
  }
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;

 private:
  bool initialised_;
};

}  // namespace

std::string_view update_platform_key() {
  return "windows-x86_64";
}

bool update_waits_for_installer() {
  return false;
}

Result<std::vector<std::string>> passive_install_command(InstallerKind kind,
                                                         const std::filesystem::path& installer) {
  if (kind == InstallerKind::debian_package) return failure("invalid updater binary format");
  if (!installer.is_absolute()) return failure("the installer path must be absolute");
  // native(), not string(): string() converts through the ANSI code page,
  // which cannot hold every folder name.
  auto path = windows::to_utf8(installer.native());
  if (!path) return failure(path.error());
  if (kind == InstallerKind::installer_program) return program_passive_arguments(*path);
  auto windows = windows_directory();
  if (!windows) return failure(windows.error());
  return msi_passive_arguments(*windows, *path);
}

Result<void> run_installer(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return failure("no installer to start");
  auto file = windows::to_utf16(arguments[0]);
  if (!file) return failure(file.error());
  auto parameters =
      windows::parameters_line(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!parameters) return failure(parameters.error());

  const ComForShell com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No-async: the program ends right after this returns, which must not cut
  // the start short. No UI: a failure comes back to us as a value instead of
  // a message box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file->c_str();
  info.lpParameters = parameters->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return windows::windows_error(arguments[0], ::GetLastError());
  return {};
}

std::vector<std::string> restart_command() {
  return {};
}

Result<void> start_program(const std::vector<std::string>& arguments) {
  auto line = windows::command_line(arguments);
  if (!line) return failure(line.error());
  auto program = windows::to_utf16(arguments[0]);
  if (!program) return failure(program.error());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is named by its path, never looked up; it inherits no handle
  // of ours and has a process group of its own, so that it outlives us.
  if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process))
    return windows::windows_error(arguments[0], ::GetLastError());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace voxtari::platform

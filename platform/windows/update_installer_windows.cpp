// windows.h first: the others rely on its definitions.
#include <windows.h>
// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <vector>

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

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack.
constexpr DWORD kElevationRequired = 740;

// Starts a program that needs no elevation with copies of the hold's
// handles that it keeps for its life, and no other handle of ours. False
// with ERROR_ELEVATION_REQUIRED when the program asks for the administrator:
// only the shell's consent can start it then.
Result<bool> start_keeping_hold(const std::vector<std::string>& arguments,
                                const std::vector<void*>& held) {
  VOXTARI_TRY(line, windows::command_line(arguments));
  VOXTARI_TRY(program, windows::to_utf16(arguments[0]));
  std::vector<HANDLE> handles;
  std::vector<std::unique_ptr<OwnedHandle>> copies;
  for (void* handle : held) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
      return windows::windows_error(arguments[0], ::GetLastError());
    copies.push_back(std::make_unique<OwnedHandle>(copy));
    handles.push_back(copy);
  }

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::byte> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return windows::windows_error(arguments[0], ::GetLastError());
  const bool listed =
      ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                  handles.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  const DWORD list_error = ::GetLastError();
  if (!listed) {
    ::DeleteProcThreadAttributeList(attributes);
    return windows::windows_error(arguments[0], list_error);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE,
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup.StartupInfo, &process);
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!started) {
    if (error == kElevationRequired) return false;
    return windows::windows_error(arguments[0], error);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace

struct HeldInstaller::State {
  // The file, shared for reading only; its folder, shared for anything but
  // deleting, which a rename of the folder needs.
  OwnedHandle file;
  OwnedHandle folder;
  std::filesystem::path path;
};

HeldInstaller::HeldInstaller(std::unique_ptr<State> state) : state_(std::move(state)) {}
HeldInstaller::HeldInstaller(HeldInstaller&&) noexcept = default;
HeldInstaller& HeldInstaller::operator=(HeldInstaller&&) noexcept = default;
HeldInstaller::~HeldInstaller() = default;

Result<HeldInstaller> HeldInstaller::hold(const std::filesystem::path& file) {
  auto text = windows::to_utf8(file.native()).value_or("the installer");
  // The folder first: once it cannot move, the path names the same file
  // until the end.
  const std::filesystem::path parent = file.parent_path();
  HANDLE folder =
      ::CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    return windows::windows_error(windows::to_utf8(parent.native()).value_or("the folder"),
                                  ::GetLastError());
  auto state = std::make_unique<State>();
  state->folder.reset(folder);
  state->path = file;
  // Read sharing only: nobody may write, rename or delete it meanwhile, and
  // it cannot be opened here while anybody else holds it open for writing.
  HANDLE opened = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return windows::windows_error(text, ::GetLastError());
  state->file.reset(opened);
  return HeldInstaller(std::move(state));
}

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
  VOXTARI_TRY(path, windows::to_utf8(installer.native()));
  if (kind == InstallerKind::installer_program) return program_passive_arguments(*path);
  VOXTARI_TRY(windows, windows_directory());
  return msi_passive_arguments(*windows, *path);
}

Result<size_t> HeldInstaller::read(std::span<std::byte> into) {
  DWORD read = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
  if (!::ReadFile(state_->file.get(), into.data(), wanted, &read, nullptr))
    return windows::windows_error(windows::to_utf8(state_->path.native()).value_or("the installer"),
                                  ::GetLastError());
  return static_cast<size_t>(read);
}

const std::filesystem::path& HeldInstaller::path() const {
  return state_->path;
}

std::vector<void*> HeldInstaller::native_handles() const {
  return {state_->file.get(), state_->folder.get()};
}

Result<void> run_installer(const std::vector<std::string>& arguments, const HeldInstaller* held) {
  if (arguments.empty()) return failure("no installer to start");
  if (held != nullptr) {
    VOXTARI_TRY(started, start_keeping_hold(arguments, held->native_handles()));
    if (*started) return {};
  }
  VOXTARI_TRY(file, windows::to_utf16(arguments[0]));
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
  VOXTARI_TRY(line, windows::command_line(arguments));
  VOXTARI_TRY(program, windows::to_utf16(arguments[0]));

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

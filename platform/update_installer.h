#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::platform {

// The kinds of installer an update can bring.
enum class InstallerKind {
  msi_package,        // Windows Installer package
  installer_program,  // a Windows setup program
  debian_package,
};

// The key of this system's entry in the release manifest's `platforms`:
// the system's name, a hyphen and the processor's ("linux-x86_64").
std::string_view update_platform_key();

// True where an update is installed only after the user has said Yes, by an
// installer that runs here to its end, after which the program starts the
// new version itself (Linux: pkexec and our root helper). False where the
// program's own update task also installs at once, without asking, and the
// installer is only started and brings the program back itself (Windows).
//
// Thread safety: pure.
bool update_waits_for_installer();

// The command line that installs `installer` without asking questions on
// this system; a kind this system cannot install fails with "invalid updater
// binary format". `installer` must be an absolute path.
Result<std::vector<std::string>> passive_install_command(InstallerKind kind,
                                                         const std::filesystem::path& installer);

// An installer (or the archive it comes in) held open from before its check
// until it has been started, so that what is started is what was checked:
// on Windows a same-user process could otherwise swap the file in the user's
// temporary folder between the check and the administrator's consent. There
// the hold shares the file for reading only, so while it lasts no other
// process can write to it, replace, rename or delete it, and the file's
// folder, held too, cannot be renamed; a file that another process already
// has open for writing cannot be held. Elsewhere it is a plain read-only
// open: the Linux root helper checks its own copy again.
//
// Thread safety: one owner at a time.
class HeldInstaller {
 public:
  // Errors are the system's, with the path.
  static Result<HeldInstaller> hold(const std::filesystem::path& file);

  HeldInstaller(HeldInstaller&&) noexcept;
  HeldInstaller& operator=(HeldInstaller&&) noexcept;
  ~HeldInstaller();

  // The file's next bytes into `into`: how many, 0 at its end.
  Result<size_t> read(std::span<std::byte> into);
  const std::filesystem::path& path() const;

  // The system's handles of the hold (Windows: the HANDLEs of the file and
  // of its folder; elsewhere none), for run_installer.
  std::vector<void*> native_handles() const;

 private:
  struct State;
  explicit HeldInstaller(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Runs an installer's command line. Where update_waits_for_installer() holds,
// it waits for the installer's end and gives back why it failed: the
// administrator's password prompt dismissed, the authorisation refused, or
// the helper's own one-line reason. Elsewhere it only starts it. `held`, if
// given, is the installer's file (or package's), held since its check: on
// Windows a program that starts without elevation (the system's Windows
// Installer, a per-user setup) is given a copy of the hold for its life, as
// it reads the file only after it has started; one that needs elevation is
// started through the shell's consent while the hold lasts.
//
// Thread safety: any thread but the main one; may block for minutes.
Result<void> run_installer(const std::vector<std::string>& arguments,
                           const HeldInstaller* held = nullptr);

// The command that starts the newly installed program after a waited
// installation; empty where the installer brings the program back itself.
//
// Thread safety: pure.
std::vector<std::string> restart_command();

// Starts a program from an argument list (no shell reads it) in a session of
// its own, and does not wait for it. The error is the system's text. It is
// this program's new copy after an update: it inherits the environment with
// the variables kept out of it (core/kept_environment.h) given back.
//
// Thread safety: any thread.
Result<void> start_program(const std::vector<std::string>& arguments);

// The argument lists themselves, the same on every build so that they can be
// checked anywhere.

// The system's Windows Installer (System32's msiexec.exe), passive, asking
// for a restart only when one is needed, and starting the program again
// afterwards.
inline std::vector<std::string> msi_passive_arguments(std::string_view windows_directory,
                                                      std::string_view package) {
  return {std::string(windows_directory) + "\\System32\\msiexec.exe",
          "/i",
          std::string(package),
          "/passive",
          "/promptrestart",
          "AUTOLAUNCHAPP=True"};
}

// A setup program in its passive mode.
inline std::vector<std::string> program_passive_arguments(std::string_view program) {
  return {std::string(program), "/P", "/R", "/NS"};
}

// A Debian package through our root helper, which checks the package's
// signature again where only root can write before the package manager sees
// it; pkexec asks for the administrator's consent. Both programs by absolute
// path, so that the user's PATH cannot put another one in their place.
inline std::vector<std::string> debian_install_arguments(std::string_view pkexec,
                                                         std::string_view helper,
                                                         std::string_view package) {
  return {std::string(pkexec), std::string(helper), std::string(package)};
}

}  // namespace voxtari::platform

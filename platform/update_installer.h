#pragma once

#include <filesystem>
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

// Runs an installer's command line. Where update_waits_for_installer() holds,
// it waits for the installer's end and gives back why it failed: the
// administrator's password prompt dismissed, the authorisation refused, or
// the helper's own one-line reason. Elsewhere it only starts it.
//
// Thread safety: any thread but the main one; may block for minutes.
Result<void> run_installer(const std::vector<std::string>& arguments);

// The command that starts the newly installed program after a waited
// installation; empty where the installer brings the program back itself.
//
// Thread safety: pure.
std::vector<std::string> restart_command();

// Starts a program from an argument list (no shell reads it) in a session of
// its own, and does not wait for it. The error is the system's text.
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

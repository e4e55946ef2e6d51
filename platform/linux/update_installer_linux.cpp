#include <spawn.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/child_process.h"
#include "platform/update_installer.h"

#if !defined(VOXTARI_UPDATE_HELPER) || !defined(VOXTARI_INSTALLED_PROGRAM)
#error "VOXTARI_UPDATE_HELPER and VOXTARI_INSTALLED_PROGRAM must be defined by the build"
#endif

extern char** environ;

namespace voxtari::platform {
namespace {

// pkexec's own statuses: the password prompt dismissed, and everything else
// that kept the helper from running (not authorised, no authentication agent,
// no such helper).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;

}  // namespace

std::string_view update_platform_key() {
  return "linux-x86_64";
}

bool update_waits_for_installer() {
  return true;
}

Result<std::vector<std::string>> passive_install_command(InstallerKind kind,
                                                         const std::filesystem::path& installer) {
  if (kind != InstallerKind::debian_package) return failure("invalid updater binary format");
  if (!installer.is_absolute()) return failure("the package path must be absolute");
  return debian_install_arguments("/usr/bin/pkexec", VOXTARI_UPDATE_HELPER, installer.string());
}

Result<void> run_installer(const std::vector<std::string>& arguments) {
  const ProgramRequest request{.arguments = arguments, .output = ProgramOutput::tail_together};
  auto ended = run_program(request);
  if (!ended) return failure(failure_text(request, ended.error()));
  if (ended->status == 0) return {};
  if (ended->status == kPkexecDismissed)
    return failure("the administrator's password prompt was dismissed");
  // pkexec explains itself on its first line ("Error executing command as
  // another user: Not authorized"); the helper on its last.
  std::string said =
      ended->status == kPkexecRefused ? first_line(ended->output) : last_line(ended->output);
  if (said.empty())
    said = ended->status == kPkexecRefused
               ? "not authorised to install the update"
               : "the update helper failed with status " + std::to_string(ended->status);
  return failure(said);
}

std::vector<std::string> restart_command() {
  return {VOXTARI_INSTALLED_PROGRAM};
}

Result<void> start_program(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return failure("no program to start");
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) return os_error(rc);
  // A session of its own: the program outlives this process, which ends as
  // soon as it has started it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // posix_spawn (not the p variant): the program is named by its path; glibc
  // reports a failed exec here rather than in the child.
  const int rc = posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return os_error(rc);
  return {};
}

}  // namespace voxtari::platform

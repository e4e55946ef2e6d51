#include <spawn.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/update_installer.h"

extern char** environ;

namespace voxtari::platform {

std::string_view update_platform_key() {
  return "linux-x86_64";
}

Result<std::vector<std::string>> passive_install_command(InstallerKind kind,
                                                         const std::filesystem::path& installer) {
  if (kind != InstallerKind::debian_package) return failure("invalid updater binary format");
  if (!installer.is_absolute()) return failure("the package path must be absolute");
  return debian_install_arguments(installer.string());
}

Result<void> start_program(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return failure("no program to start");
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) return os_error(rc);
  // A session of its own: the installer outlives this process, which ends as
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

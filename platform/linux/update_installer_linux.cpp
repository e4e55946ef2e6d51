#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "core/kept_environment.h"
#include "core/os_error.h"
#include "platform/child_process.h"
#include "platform/posix/unique_fd.h"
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

struct HeldInstaller::State {
  posix::UniqueFd fd;
  std::filesystem::path path;
};

HeldInstaller::HeldInstaller(std::unique_ptr<State> state) : state_(std::move(state)) {}
HeldInstaller::HeldInstaller(HeldInstaller&&) noexcept = default;
HeldInstaller& HeldInstaller::operator=(HeldInstaller&&) noexcept = default;
HeldInstaller::~HeldInstaller() = default;

Result<HeldInstaller> HeldInstaller::hold(const std::filesystem::path& file) {
  auto state = std::make_unique<State>();
  state->fd.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (state->fd.get() < 0) return os_error(file.string(), errno);
  state->path = file;
  return HeldInstaller(std::move(state));
}

Result<size_t> HeldInstaller::read(std::span<std::byte> into) {
  for (;;) {
    const ssize_t n = ::read(state_->fd.get(), into.data(), into.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(state_->path.string(), errno);
  }
}

const std::filesystem::path& HeldInstaller::path() const {
  return state_->path;
}

std::vector<void*> HeldInstaller::native_handles() const {
  return {};
}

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

// The root helper checks its own copy: nothing of the hold is handed on.
Result<void> run_installer(const std::vector<std::string>& arguments, const HeldInstaller*) {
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
  // The new copy reads the service's variables as this one did.
  const std::vector<std::string> kept = kept_assignments();
  std::vector<char*> environment;
  for (char** variable = environ; *variable; ++variable) environment.push_back(*variable);
  for (const std::string& assignment : kept)
    environment.push_back(const_cast<char*>(assignment.c_str()));
  environment.push_back(nullptr);
  const int rc =
      posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return os_error(rc);
  return {};
}

}  // namespace voxtari::platform
